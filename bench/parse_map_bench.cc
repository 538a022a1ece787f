// Rendering a large gopher menu, which must stay linear in its size.
#include <string>

#include "benchmark/benchmark.h"
#include "gopher/gopher_internal.h"

namespace {

// A menu of the given number of items, mixing types as a real directory listing does.
std::string MakeMenu(int items) {
  static constexpr const char* kTypes[] = {"0", "1", "9", "I", "h", "i"};
  std::string menu;
  for (int n = 0; n < items; ++n) {
    const std::string id = std::to_string(n);
    menu += kTypes[n % 6];
    menu += "Entry number " + id + " in a rather long directory listing\t/files/" + id +
            ".txt\tgopher.example.org\t70\r\n";
  }
  menu += ".\r\n";
  return menu;
}

void BM_ParseMap(benchmark::State& state) {
  const std::string menu = MakeMenu(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    gopher::Reply reply = gopher::parseMap(menu);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(menu.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseMap)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Listing a directory of 10,000 entries: reading and sorting it, and that plus wrapping the
// listing into a page at 80 columns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "local/local.h"
#include "page.h"

namespace {

// Made once, removed at exit.
const std::string& Directory() {
  static const struct Dir {
    std::string path;
    Dir() {
      // mkdtemp replaces the X's in place, so the template must be a writable string, and path is
      // copied from it only afterwards.
      std::string templ = "/tmp/sk-bench-XXXXXX";
      if (!mkdtemp(templ.data())) std::abort();
      path = templ;
      for (int i = 0; i < 10000; ++i) {
        char name[64];
        // 7919 shares no factor with 10000, so each number from 0 to 9999 comes up once but out of
        // order: i = 1 gives 07919 and i = 2 gives 05838.
        std::snprintf(name, sizeof name, "/entry-%05d-%s", (i * 7919) % 10000,
                      i % 3 ? "notes.txt" : "picture.png");
        // Closed at once, so 10,000 files never use up the descriptors.
        close(open((path + name).c_str(), O_CREAT | O_WRONLY, 0644));
      }
    }
    ~Dir() {
      // With an error code, remove_all reports a failure here instead of throwing from a
      // destructor at exit.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } dir;
  return dir.path;
}

void BM_ListDirectory(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = local::Open(Directory());
    // One link more than the 10,000 files made above; another count means the timing would be of a
    // different listing.
    if (!doc || doc->links.size() != 10001) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ListDirectory)->Unit(benchmark::kMillisecond);

void BM_ListDirectoryPage(benchmark::State& state) {
  Url u;
  u.Scheme = "local";
  u.Resource = Directory();
  u.Full = "local://" + u.Resource;
  for (auto _ : state) {
    auto doc = local::Open(u.Resource);
    // Moving out of doc is fine because every iteration opens the directory again.
    Page pg = MakePage(u, std::move(doc->text), std::move(doc->links));
    pg.WrapContent(79, false);
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
}
BENCHMARK(BM_ListDirectoryPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

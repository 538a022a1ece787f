// Rendering a large text/gemini document, which must stay linear in its size.
#include <string>

#include "benchmark/benchmark.h"
#include "gemini/gemini_internal.h"

namespace {

// About bytes long, with links spread evenly among prose lines, mixing the reference forms.
std::string MakeDocument(size_t bytes, int links) {
  static constexpr const char* kTargets[] = {"notes/", "../up.gmi", "/abs/path.gmi",
                                             "gemini://other.example/x", "?query", "./a/./b/../c"};
  const std::string prose =
      "Prose of a rather ordinary capsule, long enough to wrap on a narrow terminal window.\r\n";
  std::string doc = "# A large document\r\n```\r\n";
  doc.reserve(bytes + 100);
  // Bytes for one link line and the prose after it, so links must not be 0. For 5 MiB and 20000
  // links this is 262.
  const size_t per_link = bytes / static_cast<size_t>(links);
  for (int n = 0; n < links; ++n) {
    const size_t start = doc.size();
    doc += "=> ";
    doc += kTargets[n % 6];
    // The number runs on from the target, so the references differ even when the form repeats: n =
    // 0 gives notes/0 and n = 6 gives notes/6.
    doc += std::to_string(n) + " Link number " + std::to_string(n) + "\r\n";
    while (doc.size() - start < per_link) doc += prose;
  }
  return doc;
}

void BM_ParseGemini(benchmark::State& state) {
  const std::string doc = MakeDocument(5u << 20, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    gemini::Document out = gemini::parseGemini(doc, "gemini://host.example:1965",
                                               "gemini://host.example:1965/dir/page.gmi");
    benchmark::DoNotOptimize(out);
  }
  // Counts the real size, not the 5 MiB asked for, since whole prose lines overshoot each share:
  // the first block is 26 bytes of link line plus three lines of 86, 284 in place of 262.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseGemini)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

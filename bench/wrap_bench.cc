// Wrapping throughput over 10 MB documents: ordinary text with and without colour, and text made
// of nothing but controls and escape sequences.
#include <benchmark/benchmark.h>

#include <string>

#include "page.h"

namespace {

// Prose lines of varied length with some tabs, non-ASCII letters, colour sequences and controls,
// so every branch of the walk is taken.
std::string Document(size_t size) {
  static const std::string kLines[] = {
      "The quick brown fox jumps over the lazy dog, again and again, until the line is long "
      "enough to wrap at least once on an ordinary terminal.\n",
      "\tIndented with a tab: na\xC3\xAFve caf\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9.\r\n",
      "\033[1mBold\033[0m and \033[38;5;208mcoloured\033[0m words, \033[2Ja cleared screen.\n",
      "i  Gopher menu line                         \x7F\x01 fake\texample.org\t70\n",
      "\n",
  };
  std::string text;
  text.reserve(size + 256);
  for (size_t i = 0; text.size() < size; ++i) text += kLines[i % std::size(kLines)];
  return text;
}

void BM_WrapContent(benchmark::State& state) {
  Url url;
  url.Scheme = "gopher";
  Page pg = MakePage(url, Document(10 << 20), {});
  const bool color = state.range(0) != 0;
  for (auto _ : state) {
    pg.WrapContent(79, color);
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(pg.RawContent.size()));
}
BENCHMARK(BM_WrapContent)->Arg(0)->Arg(1)->ArgName("color")->Unit(benchmark::kMillisecond);

// The slow path only: controls shown inert, sequences dropped, invalid bytes replaced.
void BM_WrapHostile(benchmark::State& state) {
  std::string text;
  while (text.size() < (10 << 20)) text += "\x01\x7F\033[?25l\033]0;m\xC2\x9B\xFF\033[1m\n";
  Url url;
  url.Scheme = "gopher";
  Page pg = MakePage(url, std::move(text), {});
  for (auto _ : state) {
    pg.WrapContent(79, true);
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(pg.RawContent.size()));
}
BENCHMARK(BM_WrapHostile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

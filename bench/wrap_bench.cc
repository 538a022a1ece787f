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

// Wraps text, served under scheme, at 79 columns for every iteration of state.
void WrapEach(benchmark::State& state, std::string text, const char* scheme, bool color) {
  Url url;
  url.Scheme = scheme;
  Page pg = MakePage(url, std::move(text), {});
  for (auto _ : state) {
    pg.WrapContent(79, color);
    benchmark::DoNotOptimize(pg.WrappedContent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(pg.RawContent.size()));
}

// A document of line repeated to 10 MB.
std::string Repeated(const std::string& line) {
  std::string text;
  while (text.size() < (10 << 20)) text += line;
  return text;
}

void BM_WrapContent(benchmark::State& state) {
  WrapEach(state, Document(10 << 20), "gopher", state.range(0) != 0);
}
BENCHMARK(BM_WrapContent)->Arg(0)->Arg(1)->ArgName("color")->Unit(benchmark::kMillisecond);

// The slow path only: controls shown inert, sequences dropped, invalid bytes replaced.
void BM_WrapHostile(benchmark::State& state) {
  WrapEach(state, Repeated("\x01\x7F\033[?25l\033]0;m\xC2\x9B\xFF\033[1m\n"), "gopher", true);
}
BENCHMARK(BM_WrapHostile)->Unit(benchmark::kMillisecond);

// Plain ASCII prose only: the common case, which finding where characters end must not slow.
void BM_WrapAscii(benchmark::State& state) {
  static const std::string kLine =
      "The quick brown fox jumps over the lazy dog, again and again, until the line is long "
      "enough to wrap at least once on an ordinary terminal.\n";
  WrapEach(state, Repeated(kLine), "gopher", false);
}
BENCHMARK(BM_WrapAscii)->Unit(benchmark::kMillisecond);

// Text outside ASCII: CJK, accented letters with combining marks, emoji sequences and flags, so
// the cost of finding where characters end is measured where it matters.
void BM_WrapUnicode(benchmark::State& state) {
  static const std::string kLine =
      "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3068 cafe\u0301 \U0001F468\u200D\U0001F469\u200D"
      "\U0001F467 \U0001F1EB\U0001F1F7 \u2764\uFE0F 1\uFE0F\u20E3 \u0928\u092E\u0938\u094D"
      "\u0924\u0947 \uD55C\uAD6D\uC5B4 \u00e9t\u00e9 \U0001F44B\U0001F3FD and plain words\n";
  WrapEach(state, Repeated(kLine), "gemini", false);
}
BENCHMARK(BM_WrapUnicode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

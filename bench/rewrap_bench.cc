// Resizing with a 60 MB text shown (57 MiB of 91-byte lines, scrolled to its middle), and b to a
// page of that size left at another width: the time to the first screen, which a screen-first
// re-wrap draws before the rest of the page is wrapped, against the page wrapped whole at once.
// The rest is waited for outside the timing; f to a page left at this width shows it as it was.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "client.h"
#include "cui/terminal.h"

namespace {

// Discards what is written; hands out the keys queued, one read each.
class KeyTerminal : public cui::Terminal {
 public:
  void Write(std::string_view) override {}
  cui::ReadResult Read(char* buf, size_t, int) override {
    if (keys.empty()) return {};
    buf[0] = keys.front();
    keys.pop_front();
    return {1, false, 0};
  }
  bool InputWithin(std::chrono::milliseconds) override { return false; }
  base::Status SetMode(cui::Mode) override { return std::nullopt; }
  void RestoreMode() override {}
  base::Result<cui::Size> QuerySize() override { return cui::Size{rows, cols}; }
  std::deque<char> keys;
  int rows = 24, cols = 80;
};

std::string Text() {
  const std::string line = std::string(90, 'x') + "\n";
  std::string text;
  text.reserve(60'000'000 + line.size());
  for (int n = 0; text.size() < 60'000'000; ++n) {
    text += line;
    const std::string number = std::to_string(n);
    text.replace(text.size() - line.size(), number.size(), number);
  }
  return text;
}

// A client showing pages (the last current) of the 60 MB text, each scrolled to its middle,
// re-wrapping screen first unless whole.
struct Browser {
  Browser(int pages, bool whole) {
    std::scoped_lock lock(c.mu);
    c.Height = term.rows;
    c.Width = term.cols;
    if (whole) c.PageState.ScreenFirstFrom = SIZE_MAX;
    const std::string text = Text();
    for (int i = 0; i < pages; ++i) {
      Url u;
      u.Scheme = "gopher";
      u.Mime = "0";
      Page p = MakePage(u, text, {});
      p.WrapContent(c.Width - 1, false);
      p.ScrollPosition = static_cast<int>(p.WrappedContent.size() / 2);
      c.PageState.Add(std::move(p));
    }
    c.Draw();
  }
  void Resize(int cols) {
    term.cols = cols;
    c.PollSize();
  }
  void Press(char key) {
    term.keys.push_back(key);
    c.TakeControlInput();
  }
  KeyTerminal term;
  const Environment env{.home = "/tmp", .xdg_config_home = "/tmp"};
  client c{term, MakeDefaultOptions(env)};
};

// Resizes 80 -> 120 and back; each resize is timed to its first screen.
void BM_Resize(benchmark::State& state) {
  Browser b(1, state.range(0) != 0);
  int cols = 80;
  for (auto _ : state) {
    cols = cols == 80 ? 120 : 80;
    b.Resize(cols);
    state.PauseTiming();
    b.c.WaitForBackground();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Resize)->Arg(0)->Arg(1)->ArgName("whole")->Iterations(16)->Unit(
    benchmark::kMillisecond);

// b to a page left at the other width after a resize, timed to its first screen; then f back to
// the page left at this width, timed apart.
void BM_BackAfterResize(benchmark::State& state) {
  Browser b(2, state.range(0) != 0);
  int cols = 80;
  for (auto _ : state) {
    state.PauseTiming();
    cols = cols == 80 ? 120 : 80;
    b.Resize(cols);
    b.c.WaitForBackground();
    state.ResumeTiming();
    b.Press('b');
    state.PauseTiming();
    b.c.WaitForBackground();
    b.Press('f');
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BackAfterResize)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("whole")
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);

// f to a page left at this width: shown as it was, nothing wrapped.
void BM_ForwardToPageLeftAtThisWidth(benchmark::State& state) {
  Browser b(2, false);
  for (auto _ : state) {
    b.Press('b');
    b.Press('f');
  }
}
BENCHMARK(BM_ForwardToPageLeftAtThisWidth)->Iterations(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

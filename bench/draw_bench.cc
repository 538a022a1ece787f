// Frame composition and the cost of one scroll key, with the terminal's bytes discarded.
#include <benchmark/benchmark.h>

#include <string>

#include "client.h"
#include "cui/terminal.h"

namespace {

// Answers each size query from rows and cols, so a benchmark picks its screen by setting them
// before it builds the client.
class NullTerminal : public cui::Terminal {
 public:
  void Write(std::string_view bytes) override { written += bytes.size(); }
  cui::ReadResult Read(char*, size_t, int) override { return {}; }
  bool InputWithin(std::chrono::milliseconds) override { return false; }
  base::Status SetMode(cui::Mode) override { return std::nullopt; }
  void RestoreMode() override {}
  base::Result<cui::Size> QuerySize() override { return cui::Size{rows, cols}; }
  size_t written = 0;
  int rows = 60, cols = 200;
};

// Sets the client's size directly, so rows and cols must match the terminal's; the callers hold
// c.mu throughout.
void Fill(client& c, int rows, int cols, int lines) {
  c.Height = rows;
  c.Width = cols;
  Url u;
  u.Scheme = "gopher";
  u.Mime = "1";
  std::string text;
  for (int i = 0; i < lines; ++i) text += "(MAP) " + std::to_string(i) + "   " + std::string(150, 'x') + "\n";
  Page p = MakePage(u, text, {});
  p.WrapContent(cols - 1, false);
  c.PageState.Add(p);
}

void BM_ComposeFrame(benchmark::State& state) {
  NullTerminal term;
  const Environment env{.home = "/tmp", .xdg_config_home = "/tmp"};
  client c(term, MakeDefaultOptions(env));
  // Taken once, outside the loop, so locking is not part of the timing.
  std::scoped_lock lock(c.mu);
  Fill(c, 60, 200, 5000);
  for (auto _ : state) benchmark::DoNotOptimize(c.ComposeFrame());
}
BENCHMARK(BM_ComposeFrame);

void BM_ScrollKey80x24(benchmark::State& state) {
  NullTerminal term;
  term.rows = 24;
  term.cols = 80;
  const Environment env{.home = "/tmp", .xdg_config_home = "/tmp"};
  client c(term, MakeDefaultOptions(env));
  std::scoped_lock lock(c.mu);
  Fill(c, 24, 80, 100000);
  int dir = 1;
  for (auto _ : state) {
    c.Scroll(dir);
    // Turning back at 90000 keeps the keys moving the page: 100000 source lines wrap to at least
    // as many display lines, so the end is not reached first.
    if (c.PageState.Current()->ScrollPosition >= 90000) dir = -1;
    if (c.PageState.Current()->ScrollPosition == 0) dir = 1;
  }
}
BENCHMARK(BM_ScrollKey80x24);

}  // namespace

BENCHMARK_MAIN();

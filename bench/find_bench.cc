// Finding text in a 60 MB page of 91-byte lines, wrapped for an 80-column terminal: a find of a
// word that occurs once near the end, and of a word on every line, each followed by the frame
// that shows the first match; then n, which moves to the next match and composes its frame.
// The same finds in 60 MB of paragraphs (three display lines each) between empty lines. Each is
// what the key costs before the frame is written to the terminal.
#include <benchmark/benchmark.h>

#include <string>

#include "frame.h"
#include "page.h"
#include "pages.h"

namespace {

constexpr int kHeight = 24, kWidth = 80;

Pages* Holding(std::string text) {
  Url u;
  u.Scheme = "gopher";
  u.Mime = "0";
  Page pg = MakePage(u, std::move(text), {});
  pg.FileType = "text";
  pg.WrapContent(kWidth - 1, false);
  auto* p = new Pages;
  p->Add(std::move(pg));
  return p;
}

// 60 MB of paragraphs of 180 characters, each after an empty line, "fox" on every display line
// of them; "zephyr" once, near the end.
const Pages& Paragraphs() {
  static Pages* pages = [] {
    std::string para;
    while (para.size() < 180) para += "The quick brown fox jumps over the lazy dog, and runs. ";
    para.resize(180);
    std::string text;
    text.reserve((60u << 20) + 512);
    while (text.size() < (60u << 20)) text += para + "\n\n";
    text.replace(text.size() - 100 * 182 + 4, 6, "zephyr");
    return Holding(std::move(text));
  }();
  return *pages;
}

// 60 MB of 90 printable characters and a line feed, "fox" on every line; "zephyr" once, in the
// last thousand lines.
const Pages& Loaded() {
  static Pages* pages = [] {
    const std::string line =
        "The quick brown fox jumps over the lazy dog while the patient reader turns the pages.  ";
    std::string text;
    const size_t target = 60u << 20;
    text.reserve(target + 256);
    size_t n = 0;
    while (text.size() < target) {
      std::string l = line + std::to_string(n++ % 1000);
      l.resize(90, '.');
      text += l;
      text += '\n';
    }
    const size_t at = text.size() - 500 * 91;
    text.replace(at + 4, 6, "zephyr");
    return Holding(std::move(text));
  }();
  return *pages;
}

// The frame the key ends with: the body from the current match on.
void Compose(Pages& pages, frame::Rows& rows) {
  frame::Parts parts;
  parts.layout = frame::Layout::For(kHeight, kWidth);
  parts.look = frame::Look::Of("normal");
  parts.body = pages.Render(kHeight, kWidth - 1, false, "normal");
  frame::ComposeRows(parts, rows);
}

void ShowMatch(Pages& pages) {
  Page& pg = *pages.Current();
  if (pg.FoundLinkLines.empty()) return;
  pg.ScrollPosition = pg.FoundLinkLines[static_cast<size_t>(pg.SearchIndex)];
}

void BM_Find(benchmark::State& state, const char* term, const Pages& (*doc)()) {
  Pages pages = doc();
  frame::Rows rows;
  for (auto _ : state) {
    Page& pg = *pages.Current();
    pg.SearchTerm = term;
    pg.FindText("normal");
    ShowMatch(pages);
    Compose(pages, rows);
    benchmark::DoNotOptimize(rows.Whole().data());
  }
  state.counters["matches"] = static_cast<double>(pages.Current()->FoundLinkLines.size());
}
BENCHMARK_CAPTURE(BM_Find, rare_word, "zephyr", Loaded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, word_on_every_line, "fox", Loaded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, paragraphs_rare_word, "zephyr", Paragraphs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, paragraphs_word_on_every_line, "fox", Paragraphs)
    ->Unit(benchmark::kMillisecond);

void BM_Next(benchmark::State& state, const char* term) {
  Pages pages = Loaded();
  Page& pg = *pages.Current();
  pg.SearchTerm = term;
  pg.FindText("normal");
  const int matches = static_cast<int>(pg.FoundLinkLines.size());
  frame::Rows rows;
  for (auto _ : state) {
    pg.SearchIndex = (pg.SearchIndex + 1) % matches;
    ShowMatch(pages);
    Compose(pages, rows);
    benchmark::DoNotOptimize(rows.Whole().data());
  }
}
BENCHMARK_CAPTURE(BM_Next, word_on_every_line, "fox")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

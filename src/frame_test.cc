// The composer of frames, on its own: layouts, the percentage, and frames from their parts,
// drawn whole and row by row.
#include "frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "cui/cui.h"
#include "support/screen.h"

namespace {

using sktest::Screen;

TEST(Layout, RowsAndLimitsForEachSize) {
  struct Case {
    int height, width;
    int body_rows, message_row, footer_row, rows, panel_width, beside;
  };
  const Case cases[] = {
      {24, 80, 21, 22, 23, 24, 40, 40}, {24, 100, 21, 22, 23, 24, 40, 60},
      {24, 40, 21, 22, 23, 24, 40, 0},  {24, 30, 21, 22, 23, 24, 30, 0},
      {4, 10, 1, 2, 3, 4, 10, 0},       {3, 20, 0, 1, 2, 3, 20, 0},
      {1, 1, 0, 1, 2, 3, 1, 0},         {0, 0, 0, 1, 2, 3, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.height) + "x" + std::to_string(k.width));
    const frame::Layout l = frame::Layout::For(k.height, k.width);
    EXPECT_EQ(k.body_rows, l.body_rows);
    EXPECT_EQ(k.message_row, l.message_row);
    EXPECT_EQ(k.footer_row, l.footer_row);
    EXPECT_EQ(k.rows, l.rows());
    EXPECT_EQ(k.width - 1, l.page_width);
    EXPECT_EQ(k.panel_width, l.panel_width);
    EXPECT_EQ(k.beside, l.page_beside_panel);
  }
  const frame::Layout l = frame::Layout::For(24, 80);
  EXPECT_EQ(79, l.ScrollLimit(100));  // 100 + 3 - 24
  EXPECT_EQ(-16, l.PanelScrollLimit(3));  // 3 + 5 - 24: the panel never scrolls
  EXPECT_EQ(18, l.Step());
  EXPECT_TRUE(l.Fits(20));
  EXPECT_FALSE(l.Fits(21));
}

TEST(Layout, PercentOfThePageTheBodyReaches) {
  const frame::Layout l = frame::Layout::For(24, 80);
  EXPECT_EQ(29, l.Percent(8, 100));   // (24 + 8 - 3) / 100
  EXPECT_EQ(100, l.Percent(79, 100));
  EXPECT_EQ(100, l.Percent(5, 10));   // a page that fits, wherever it is scrolled
  EXPECT_EQ(100, l.Percent(0, 20));
  EXPECT_EQ(95, l.Percent(0, 22));    // 21 / 22, cut toward zero
  // A terminal too low for a body, an empty page on it, and scrolls no page reaches: a figure
  // at the ends, never a division by nothing.
  const frame::Layout low = frame::Layout::For(2, 80);
  EXPECT_EQ(100, low.Percent(0, 0));
  EXPECT_EQ(100, frame::Layout::For(0, 0).Percent(5, 0));
  EXPECT_EQ(2147483520, l.Percent(2000000000, 30));
  EXPECT_EQ(-2147483520, l.Percent(-2000000000, 30));
}

struct Frame {
  Screen whole, alone;
  frame::Rows rows;
};

// The frame of a body on a terminal of height x width, drawn whole, and drawn again row by row as
// an update writes them, each alone after a reset over a screen of noise.
Frame Draw(int height, int width, const std::string& theme, const std::vector<std::string>& body,
           const std::vector<std::string>* panel = nullptr, bool focused = false) {
  const Lines lines(body);
  frame::Parts parts;
  parts.layout = frame::Layout::For(height, width);
  parts.look = frame::Look::Of(theme);
  const std::string header = std::string(cui::kEraseRow) + "\033[7mHEAD\033[27m bar\033[0m";
  const std::string message = frame::MessageRow("note", false, parts.look, width);
  const std::string footer = std::string(cui::kEraseRow) + "\033[0m" + std::string(width, 'F');
  parts.header = header;
  parts.body = lines.From(0);
  parts.panel = panel;
  parts.panel_focused = focused;
  parts.message = message;
  parts.footer = footer;
  Frame f{Screen(height, width), Screen(height, width), frame::ComposeRows(parts)};
  std::string out = "\033[0;0H";
  frame::AppendWhole(f.rows, -1, out);
  f.whole.Feed(out);
  std::string noise = "\033[0;0H\033[1;2;7;31;41m";
  for (int r = 0; r < height; ++r) noise += std::string(width, '#') + (r + 1 < height ? "\n" : "");
  f.alone.Feed(noise);
  for (size_t i = 0; i < f.rows.size(); ++i) {
    f.alone.Feed(cui::MoveCursorToSeq(static_cast<int>(i) + 1, 0) + "\033[0m" + std::string(f.rows[i]));
  }
  EXPECT_TRUE(f.whole.Unknown().empty()) << base::Join(f.whole.Unknown(), ", ");
  return f;
}

testing::AssertionResult SameCells(const Screen& got, const Screen& want, int rows, int cols) {
  const std::string where = sktest::FirstDifference(got, want, rows, cols);
  if (where.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << where;
}

// Every row written alone looks as it does in the whole frame, whatever the page's own
// attributes leave on for the rows below them.
TEST(ComposeRows, EachRowAloneLooksAsInTheWholeFrame) {
  struct Case {
    std::string name, theme;
    std::vector<std::string> body;
    bool panel, focused;
  };
  const std::string wide = "\u4e2d\u6587 text", combining = "e\u0301\u0301 and \xff bad";
  const std::vector<Case> cases = {
      {"plain", "normal", {"one", "two", std::string(100, 'x')}, false, false},
      {"inverse", "inverse", {"one", "find \033[27mme\033[7m here", "three"}, false, false},
      {"colour left on for the rows below", "color", {"a \033[31mred", "still red", "x\033[0m"},
       false, false},
      {"wide and combining", "normal", {wide, combining, ""}, false, false},
      {"highlight", "normal", {"a \033[7mneedle\033[27m b"}, false, false},
      {"panel, focused", "normal", {std::string(120, 'p'), "q"}, true, true},
      {"panel, dim", "normal", {std::string(120, 'p'), "q"}, true, false},
      {"panel, dim inverse", "inverse", {std::string(120, 'p'), "q"}, true, false},
      {"panel beside colour", "color", {"\033[31mred", "red"}, true, false},
  };
  const std::vector<std::string> panel = {"+------+", "|[0] a |", "|      |", "+------+"};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (auto [rows, cols] : {std::pair{24, 80}, {7, 50}, {4, 10}}) {
      SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
      const Frame f = Draw(rows, cols, k.theme, k.body, k.panel ? &panel : nullptr, k.focused);
      // The dim panel's attributes pile up beside the inverse body: on a tall screen it is drawn
      // whole.
      if (k.name == "panel, dim inverse" && rows == 24) {
        EXPECT_FALSE(f.rows.self_contained);
        continue;
      }
      ASSERT_TRUE(f.rows.self_contained);
      ASSERT_EQ(static_cast<size_t>(rows), f.rows.size());
      EXPECT_TRUE(SameCells(f.alone, f.whole, rows, cols));
    }
  }
}

TEST(ComposeRows, BodyRowsFillTheWidthBesideThePanel) {
  const std::vector<std::string> panel(21, std::string(40, '|'));
  struct Case {
    std::string name, theme;
    int width;
    bool panel;
    std::vector<std::string> body;
    std::string row1;        // the first body row as shown
    bool reverse, dim_panel;  // at column 2 of the body, and in the panel
  };
  const std::vector<Case> cases = {
      {"short line padded", "normal", 80, false, {"one"}, "one" + std::string(77, ' '), false,
       false},
      {"long line cut", "normal", 80, false, {std::string(90, 'x')}, std::string(80, 'x'), false,
       false},
      {"colour takes no room", "color", 80, false, {"\033[1;31m" + std::string(90, 'x')},
       std::string(80, 'x'), false, false},
      {"inverse body", "inverse", 80, false, {"one"}, "one" + std::string(77, ' '), true, false},
      {"page beside the panel", "normal", 100, true, {std::string(70, 'p')},
       std::string(60, 'p') + std::string(40, '|'), false, true},
      {"panel only", "normal", 40, true, {std::string(70, 'p')}, std::string(40, '|'), false,
       true},
      {"inverse beside the panel", "inverse", 100, true, {"p"}, "p" + std::string(59, ' ') +
       std::string(40, '|'), true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Frame f = Draw(24, k.width, k.theme, k.body, k.panel ? &panel : nullptr, false);
    EXPECT_EQ(k.row1, f.whole.Row(1));
    EXPECT_EQ(std::string(k.width, ' ').substr(0, k.panel ? k.width - 40 : k.width),
              f.whole.Row(2).substr(0, k.panel ? k.width - 40 : k.width));
    if (k.width > 40 || !k.panel) {
      EXPECT_EQ(k.reverse, f.whole.At(1, 2).reverse);
    }
    if (k.panel) {
      EXPECT_EQ(k.dim_panel, f.whole.At(1, k.width - 1).dim);
    }
    EXPECT_EQ("note", f.whole.Row(22).substr(0, 4));
    EXPECT_EQ(std::string(k.width, 'F'), f.whole.Row(23));
  }
}

// A page that piles up attributes without a reset cannot lead each row with all of them: the
// frame is then right only whole.
TEST(ComposeRows, AttributesPiledUpAreRightOnlyWhole) {
  std::vector<std::string> body;
  for (int i = 0; i < 20; ++i) body.push_back("\033[1m\033[31m\033[2m\033[22m x");
  const Frame f = Draw(24, 80, "color", body);
  EXPECT_FALSE(f.rows.self_contained);
}

TEST(AppendUpdate, WritesChangedRowsAndSkipsThePromptRow) {
  const frame::Layout l = frame::Layout::For(6, 10);
  const std::vector<std::string> shown_rows = {"h", "a", "b", "c", "m", "f"};
  const frame::Rows shown(shown_rows);
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    int skip;
    std::vector<std::string> written, unwritten;
  };
  const std::vector<Case> cases = {
      {"nothing changed: the footer alone", shown_rows, -1, {"f"}, {"h", "a", "b", "m"}},
      {"one row", {"h", "a", "B", "c", "m", "f"}, -1, {"B", "f"}, {"a", "c"}},
      {"the message row skipped", {"h", "a", "b", "c", "M", "f"}, 4, {"f"}, {"M"}},
      {"scrolled by one", {"h", "b", "c", "d", "m", "f"}, -1, {"\033D", "d", "f"}, {"b", "c"}},
      {"a row written over since", shown_rows, -1, {"a", "f"}, {"b"}},
  };
  frame::Rows forgot(shown_rows);
  forgot.Forget(1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string out;
    frame::AppendUpdate(l, k.name == "a row written over since" ? forgot : shown, frame::Rows(k.rows), k.skip, out);
    for (const std::string& w : k.written) {
      EXPECT_NE(std::string::npos, out.find(w)) << testing::PrintToString(out);
    }
    for (const std::string& w : k.unwritten) {
      EXPECT_EQ(std::string::npos, out.find("\033[0m" + w)) << w << testing::PrintToString(out);
    }
  }
}

TEST(AppendWhole, ASkippedRowIsMovedPast) {
  const frame::Rows rows({"h", "b", "m", "f"});
  std::string out;
  frame::AppendWhole(rows, 2, out);
  EXPECT_EQ("\033[0mh\nb\033[0m" + cui::MoveCursorToSeq(4, 0) + "f", out);
  out.clear();
  frame::AppendWhole(rows, -1, out);
  EXPECT_EQ("\033[0mh\nb\nm\nf", out);
}

}  // namespace

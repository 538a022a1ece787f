// Frame composition: the header, body, panel, message line and footer of every frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "client.h"
#include "cmdparse/parser.h"
#include "cui/cui.h"
#include "support/screen.h"
#include "support/test_client.h"

namespace {

using sktest::Screen;
using sktest::TestClient;

// n must not be negative: it would turn into a huge size and std::string would throw.
std::string Spaces(int n) { return std::string(n, ' '); }

// Adds a page of the given lines, wrapped for the client's width.
void AddPage(client& c, const std::string& text, std::string full = "gopher://h:70/0/x") {
  Url u;
  u.Scheme = "gopher";
  u.Host = "h";
  u.Port = "70";
  u.Mime = "0";
  u.Full = std::move(full);
  Page p = MakePage(u, text, {});
  p.FileType = "text";
  // Wrapping takes the width and theme as they are now, so a test sets Options["theme"] before it
  // calls AddPage. The page is added before the header address and the percentage are set, so that
  // both can follow the new page.
  p.WrapContent(c.Width - 1, c.Options["theme"] == "color", c.Options["theme"]);
  c.PageState.Add(p);
  c.SetHeaderUrl();
  c.SetPercentRead();
}

// Plays a composed frame into a fresh Screen of the client's size, so nothing from an earlier
// frame can hide a gap. Each use also checks that the Screen knew every sequence. EXPECT is used
// because ASSERT cannot stand in a function that returns a value.
Screen Frame(TestClient& t) {
  Screen s(t.c.Height, t.c.Width);
  s.Feed(t.c.ComposeFrame());
  EXPECT_TRUE(s.Unknown().empty()) << base::Join(s.Unknown(), ", ");
  return s;
}

// Builds the expected footer apart from Footbar::Render. For width 80, "100%" and "01", pre is 26
// columns, so 53 spaces go before it and one after: 53 + 26 + 1 = 80. A width below 27 would give
// Spaces a negative count.
std::string FooterFor(int width, std::string pct, std::string pos = "00") {
  const std::string pre = "HST: (" + pos + ") - - - " + base::PadLeft(pct, 4, 4) + " Read ";
  return Spaces(width - 1 - static_cast<int>(pre.size())) + pre + " ";
}

// No page is added, so the body is blank, the percentage is "---" and the place in the history is
// 00.
TEST(Draw, EmptyScreenHasHeaderMessageAndFooter) {
  for (std::string theme : {"normal", "inverse", "color"}) {
    SCOPED_TRACE(theme);
    TestClient t;
    auto lock = t.Lock();
    t.c.Options["theme"] = theme;
    t.c.SetMessage("Loading...", false);
    Screen s = Frame(t);
    // The title with its closing block takes 23 columns, which leaves 57 of the 80.
    EXPECT_EQ("  ((( Skerrivane )))  \u259F" + Spaces(57), s.Row(0));
    for (int r = 1; r <= 20; ++r) EXPECT_EQ(Spaces(80), s.Row(r)) << r;
    EXPECT_EQ("Loading..." + Spaces(70), s.Row(22));
    EXPECT_EQ(FooterFor(80, "---"), s.Row(23));
    // The address field is the reverse part in the plain look, the title in the inverse one.
    const bool inverse = theme == "inverse";
    EXPECT_EQ(inverse, s.At(0, 0).reverse);
    EXPECT_EQ(!inverse, s.At(0, 40).reverse);
    EXPECT_EQ(inverse, s.At(5, 10).reverse);   // the inverse body
    EXPECT_EQ(!inverse, s.At(22, 0).reverse);  // the message bar
    EXPECT_EQ(inverse, s.At(23, 0).reverse);
  }
}

// Screen rows count from zero, so the terminal's rows two to six are 1 to 5 here. All five lines
// fit in the body, hence 100%, and the single page in the history is shown as 01.
TEST(Draw, FiveLinePageFillsRowsTwoToSix) {
  TestClient t;
  auto lock = t.Lock();
  AddPage(t.c, "one\ntwo\nthree\nfour\nfive");
  Screen s = Frame(t);
  EXPECT_EQ("one" + Spaces(77), s.Row(1));
  EXPECT_EQ("five" + Spaces(76), s.Row(5));
  for (int r = 6; r <= 21; ++r) EXPECT_EQ(Spaces(80), s.Row(r)) << r;
  EXPECT_EQ(FooterFor(80, "100%", "01"), s.Row(23));
  EXPECT_EQ(base::PadRight("  ((( Skerrivane )))  \u259F gopher://h:70/0/x", 80, 80), s.Row(0));
}

// The theme is set before AddPage because the wrap depends on it. The sequence is 7 characters
// long and takes no columns, so the row is made of those 7 and 80 of the 100 letters.
TEST(Draw, ColourSequencesTakeNoRoom) {
  TestClient t;
  auto lock = t.Lock();
  t.c.Options["theme"] = "color";
  AddPage(t.c, "\033[1;31m" + std::string(100, 'x'));
  const std::string frame = t.c.ComposeFrame();
  Screen s = Frame(t);
  EXPECT_EQ(std::string(80, 'x'), s.Row(1));
  // Dropping the sequence would also give a full row of letters, so the colour of the first cell
  // is checked too.
  EXPECT_TRUE(s.At(1, 0).red_fg);
  // The line is cut after W + 7 code points, so the visible text still fills the row.
  EXPECT_NE(std::string::npos, frame.find("\033[1;31m" + std::string(80, 'x') + "\n"));
}

TEST(Draw, WideCharactersFillTheRowByDisplayWidth) {
  TestClient t;
  auto lock = t.Lock();
  std::string text;
  for (int i = 0; i < 100; ++i) text += "\u65e5";
  AddPage(t.c, text);
  const Screen s = Frame(t);
  // 80 columns hold 40 of them a row, so all 100 are shown in three rows.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\u65e5";
  EXPECT_EQ(forty, s.Row(1));
  EXPECT_EQ(forty, s.Row(2));
  // Each character is 3 bytes and 2 columns. After two rows of 40, 20 are left: 60 bytes that fill
  // 40 columns, then 40 spaces.
  EXPECT_EQ(forty.substr(0, 20 * 3) + Spaces(40), s.Row(3));
}

TEST(Draw, NarrowColourRowsNeverCutASequence) {
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "panel open" : "panel closed");
    TestClient t(10, 10);
    auto lock = t.Lock();
    t.c.Options["theme"] = "color";
    // Menu lines continue under an 11-column indent, wider than the row.
    Url u;
    // The page is built by hand because AddPage sets Mime "0", and the indented form needs "1".
    u.Scheme = "gopher";
    u.Mime = "1";
    u.Full = "gopher://h:70/1/";
    Page p = MakePage(u, "abcdefghijkl\033[31mmn\033[0mop", {});
    p.FileType = "text";
    t.c.PageState.Add(p);
    if (open) t.c.BookMarks.ToggleOpen();
    const std::string frame = t.c.ComposeFrame();
    // Every escape character in the frame must begin a complete sequence; a length of 0 fails the
    // test. The search moves on by one byte, so an escape that follows a broken sequence closely
    // is still looked at.
    for (size_t at = frame.find('\033'); at != std::string::npos; at = frame.find('\033', at + 1)) {
      EXPECT_GT(base::EscapeSequenceLength(std::string_view(frame).substr(at)), 0u)
          << testing::PrintToString(frame.substr(at, 12));
    }
    // Called for the check inside Frame that no sequence is unknown; the picture itself is not
    // compared.
    Frame(t);
  }
}

TEST(Draw, HighlightIsMeasuredWithThePanelClosedInEveryTheme) {
  TestClient t;
  auto lock = t.Lock();
  // The line has 86 characters: 70 a, the word in columns 70 to 75, and 10 b, of which 4 still fit
  // in 80 columns. Column 72 is therefore inside the match and column 76 is the first one after
  // it.
  AddPage(t.c, std::string(70, 'a') + "needle" + std::string(10, 'b'));
  ASSERT_FALSE(t.c.find("needle"));
  Screen s = Frame(t);
  EXPECT_EQ(std::string(70, 'a') + "needle" + "bbbb", s.Row(1));
  EXPECT_TRUE(s.At(1, 72).reverse);
  EXPECT_FALSE(s.At(1, 76).reverse);
}

// The highlight is drawn in the look of the theme the screen has now: after a change of theme the
// screen is what a fresh search in that theme shows.
TEST(Draw, AThemeChangeRedrawsTheHighlightInTheNewLook) {
  const std::string text = std::string(30, 'a') + "needle" + std::string(10, 'b') + "\nneedle";
  for (auto [from, to] : {std::pair{"normal", "inverse"}, {"inverse", "normal"},
                          {"color", "inverse"}, {"inverse", "color"}}) {
    SCOPED_TRACE(std::string(from) + " to " + to);
    TestClient t;
    auto lock = t.Lock();
    t.c.Options["theme"] = from;
    AddPage(t.c, text);
    ASSERT_FALSE(t.c.find("needle"));
    t.c.Draw();
    auto com = cmdparse::NewParser(std::string("set theme ") + to).Parse();
    ASSERT_TRUE(com);
    (void)t.c.routeCommandInput(*com);
    const Screen changed = Frame(t);

    TestClient fresh;
    auto fresh_lock = fresh.Lock();
    fresh.c.Options["theme"] = to;
    AddPage(fresh.c, text);
    ASSERT_FALSE(fresh.c.find("needle"));
    const Screen want = Frame(fresh);
    for (int col : {0, 30, 35, 36, 45}) {
      EXPECT_EQ(want.At(1, col).reverse, changed.At(1, col).reverse) << col;
    }
    EXPECT_EQ(want.At(2, 0).reverse, changed.At(2, 0).reverse);
    // The term stands out from the rest of its line.
    EXPECT_NE(changed.At(1, 30).reverse, changed.At(1, 36).reverse);
  }
}

TEST(Draw, PanelTakesTheRightFortyColumns) {
  TestClient t(24, 100);
  auto lock = t.Lock();
  // At 100 columns the 120 letters make one full row and a second one of 20. The open panel covers
  // columns 60 to 99 without narrowing the wrap, so the first row shows 60 letters and the second
  // shows its 20, then 40 spaces up to the panel.
  AddPage(t.c, std::string(120, 'p'));
  t.c.BookMarks.ToggleOpen();  // opens with the focus
  Screen s = Frame(t);
  // The top edge is a corner, 38 blocks and a corner, 40 columns in all. The block is appended in
  // a loop because it is several bytes long and std::string can only repeat a single char.
  EXPECT_EQ(std::string(60, 'p') + "\u259E" + [] {
    std::string e;
    for (int i = 0; i < 38; ++i) e += "\u2580";
    return e;
  }() + "\u259C", s.Row(1));
  EXPECT_EQ(std::string(20, 'p') + Spaces(40) + "\u258C" + Spaces(38) + "\u2590", s.Row(2));
  EXPECT_FALSE(s.At(3, 61).dim);

  t.c.BookMarks.ToggleFocused();  // the page has the focus: the panel is drawn dim
  Screen unfocused = Frame(t);
  // Without the focus the panel has just a left edge, so 39 spaces complete its 40 columns.
  EXPECT_EQ(Spaces(60) + "\u254E" + Spaces(39), unfocused.Row(3));
  EXPECT_TRUE(unfocused.At(3, 60).dim);
  EXPECT_FALSE(unfocused.At(3, 10).dim);
}

// The panel's 40 columns are the whole terminal here, so the page stays hidden even while it has
// the focus. Rows 1 and 21 are the first and last of the body.
TEST(Draw, NarrowTerminalShowsOnlyThePanel) {
  TestClient t(24, 40);
  auto lock = t.Lock();
  AddPage(t.c, "page text that must not show");
  t.c.BookMarks.ToggleOpen();
  t.c.BookMarks.ToggleFocused();
  Screen s = Frame(t);
  EXPECT_EQ("\u254E" + Spaces(39), s.Row(1));
  EXPECT_EQ("\u254E" + Spaces(39), s.Row(21));
}

TEST(Draw, PanelInTheInverseThemeKeepsTheBodyReversed) {
  TestClient t(24, 100);
  auto lock = t.Lock();
  t.c.Options["theme"] = "inverse";
  t.c.BookMarks.ToggleOpen();
  t.c.BookMarks.ToggleFocused();
  Screen s = Frame(t);
  // Column 10 lies in the page part and column 60 on the panel's edge. Row 3 is read at column 10
  // because a dim left on after row 2 would show there, and a full reset after the panel would
  // lose the reverse.
  EXPECT_TRUE(s.At(2, 10).reverse);
  EXPECT_TRUE(s.At(2, 60).reverse);
  EXPECT_TRUE(s.At(2, 60).dim);
  EXPECT_TRUE(s.At(3, 10).reverse);
  EXPECT_FALSE(s.At(3, 10).dim);
}

TEST(RenderMessage, LeadInAndOutByThemeAndKind) {
  struct Case {
    std::string theme;
    bool error;
    std::string in, out;
  };
  const Case cases[] = {
      {"normal", false, "\033[7m", "\033[0m"},  {"normal", true, "\033[41;1;7m", "\033[0m"},
      {"color", false, "\033[7m", "\033[0m"},   {"color", true, "\033[41;1;7m", "\033[0m"},
      {"inverse", false, "", ""},               {"inverse", true, "\033[31;1m", "\033[0m"},
      {"Inverse", false, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.theme + (k.error ? " error" : " info"));
    TestClient t(24, 20);
    auto lock = t.Lock();
    t.c.Options["theme"] = k.theme;
    t.c.SetMessage("tab\there", k.error);
    EXPECT_EQ("tab%09here", t.c.Message);
    // The row is erased to its end before it is drawn.
    EXPECT_EQ("\033[0K" + k.in + "tab%09here" + Spaces(10) + k.out, t.c.RenderMessage());
    t.c.SetMessage(std::string(30, 'm'), k.error);
    EXPECT_EQ("\033[0K" + k.in + std::string(20, 'm') + k.out, t.c.RenderMessage());
  }
}

TEST(RenderMessage, ServerTextCannotDriveTheTerminal) {
  TestClient t;
  auto lock = t.Lock();
  t.c.SetMessage("\033]0;owned\a\033[2J", true);
  Screen s(24, 80);
  s.Feed(t.c.ComposeFrame());
  EXPECT_TRUE(s.Unknown().empty());
  EXPECT_EQ("", s.Title());
  // The escape byte is shown as %1B and the bell as %07. Three control bytes at 3 characters each
  // and the 11 printable ones make the 20 compared here.
  EXPECT_EQ("%1B]0;owned%07%1B[2J", s.Row(22).substr(0, 20));
}

// Bidirectional formatting from outside (a right-to-left override makes an address read as
// another) reaches the terminal on no path that draws outside text: each shows it inert.
TEST(Draw, BidiFormattingFromOutsideIsShownInertOnEveryPath) {
  const std::string rlo = "\u202E", isolate = "\u2067";
  const std::string shown_rlo = "%E2%80%AE";
  struct Case {
    const char* path;
    std::function<void(TestClient&)> draw;
  };
  const std::vector<Case> cases = {
      {"redirect question",
       [&](TestClient& t) {
         t.term.QueueInput("n");
         (void)t.c.AskKey("Follow redirect (y/n): gemini://h/" + rlo + "gpj.exe" + isolate + "?");
       }},
      {"input prompt",
       [&](TestClient& t) {
         t.term.QueueInput("\n");
         (void)t.c.AskLine("Your " + rlo + "name" + isolate, "? ");
       }},
      {"message row",
       [&](TestClient& t) {
         t.c.Fail("Not found: " + rlo + "txt.exe" + isolate);
       }},
      {"header", [&](TestClient& t) { AddPage(t.c, "x", "gemini://h/" + rlo + "exe.txt" + isolate);
                                       t.c.Draw(); }},
      {"page body", [&](TestClient& t) { AddPage(t.c, "a " + rlo + "txt.exe" + isolate + "\n");
                                          t.c.Draw(); }},
      {"bookmark title",
       [&](TestClient& t) {
         ASSERT_TRUE(t.c.BookMarks.Add({"gopher://h/1/", rlo + "mark" + isolate}));
         t.c.BookMarks.ToggleOpen();
         t.c.Draw();
       }},
      {"local listing",
       [&](TestClient& t) {
         const std::string root = t.dir.Join("files");
         mkdir(root.c_str(), 0755);
         sktest::WriteFile(root + "/" + rlo + "gpj.exe" + isolate, "x");
         t.c.Visit(root);
         t.c.Draw();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    TestClient t(24, 100);
    auto lock = t.Lock();
    t.term.ClearOutput();
    k.draw(t);
    const std::string out = t.term.Output();
    EXPECT_EQ(std::string::npos, out.find(rlo));
    EXPECT_EQ(std::string::npos, out.find(isolate));
    EXPECT_NE(std::string::npos, out.find(shown_rlo));
    EXPECT_NE(std::string::npos, out.find("%E2%81%A7"));
  }
}

// Each row drawn, in a whole frame, an update or a prompt, is erased to its end before its text,
// so no glyph of an earlier frame stays where a terminal draws a row narrower than it was counted.
TEST(Draw, EveryRowIsErasedToItsEndFirst) {
  auto erased_first = [](std::string_view row) {
    // Past the attributes the row starts in.
    while (row.size() > 2 && row[0] == '\033' && row[1] == '[') {
      const size_t n = base::EscapeSequenceLength(row);
      if (n == 0 || row[n - 1] != 'm') break;
      row.remove_prefix(n);
    }
    return row.substr(0, 4) == "\033[0K";
  };
  for (std::string theme : {"normal", "inverse", "color"}) {
    for (bool panel : {false, true}) {
      SCOPED_TRACE(theme + (panel ? " with the panel" : ""));
      TestClient t;
      auto lock = t.Lock();
      t.c.Options["theme"] = theme;
      AddPage(t.c, "short\n\U0001F468\u200D\U0001F469 row\n");
      if (panel) t.c.BookMarks.ToggleOpen();
      std::vector<std::string> rows;
      ASSERT_TRUE(t.c.ComposeFrameRows(rows));
      ASSERT_EQ(24u, rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(erased_first(rows[i])) << i << ": " << testing::PrintToString(rows[i]);
      }
    }
  }
  TestClient t;
  auto lock = t.Lock();
  t.term.QueueInput("\n");
  (void)t.c.AskLine("", ": ");
  const std::string out = t.term.Output();
  EXPECT_EQ(0u, out.find(cui::MoveCursorToSeq(23, 0) + "\033[0K"));
}

TEST(Header, ControlCharactersInAnAddressAreInert) {
  TestClient t;
  auto lock = t.Lock();
  // The address holds a title change ended by a bell, a cursor move and a tab. If one of them
  // still acted as a control, the title, the bell count or the text of row 0 would differ.
  AddPage(t.c, "x", "gopher://h:70/1/\033]0;pwned\a\033[5;5H\tq");
  Screen s = Frame(t);
  EXPECT_EQ("", s.Title());
  EXPECT_EQ(0, s.Bells());
  EXPECT_EQ(base::PadRight("  ((( Skerrivane )))  \u259F gopher://h:70/1/%1B]0;pwned%07%1B[5;5H%09q",
                           80, 80),
            s.Row(0));
}

TEST(Footer, PercentageFollowsTheScrollPosition) {
  TestClient t;
  auto lock = t.Lock();
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  // Without its last newline the text is 100 lines, not 101.
  text.pop_back();
  AddPage(t.c, text);
  // The body has 21 rows, so at position 8 the last line in view is the 29th of 100, which gives
  // 29%.
  t.c.PageState.Current()->ScrollPosition = 8;
  t.c.SetPercentRead();
  EXPECT_EQ("29%", t.c.FootBar.PercentRead);
  // A Footbar needs no client. Position 2 is printed as 03, counting from one, and 140 and -3 are
  // held to 100 and 0.
  Footbar f;
  f.SetPercentRead(57);
  EXPECT_EQ("\033[0m" + FooterFor(80, "57%", "03"), f.Render(80, 2, "normal"));
  f.SetPercentRead(140);
  EXPECT_EQ("100%", f.PercentRead);
  f.SetPercentRead(-3);
  EXPECT_EQ("0%", f.PercentRead);
}

TEST(Draw, FrameIsOneWriteStartingAtHome) {
  TestClient t;
  auto lock = t.Lock();
  t.c.Draw();
  ASSERT_EQ(1u, t.term.Writes().size());
  // A result of 0 means that the write begins with this sequence, not merely that it contains it.
  EXPECT_EQ(0u, t.term.Writes()[0].find("\033[0;0H\033[0m"));
}

TEST(Draw, TinyTerminalsDoNotCrash) {
  // The sizes go down to no rows and no columns, where AddPage wraps for a width of -1. The panel
  // is opened as well, though none of them has room for its 40 columns.
  for (auto [rows, cols] : {std::pair{0, 0}, {1, 1}, {3, 2}, {5, 1}, {6, 3}}) {
    TestClient t(rows, cols);
    auto lock = t.Lock();
    AddPage(t.c, "some text\nmore");
    t.c.BookMarks.ToggleOpen();
    EXPECT_FALSE(t.c.ComposeFrame().empty());
  }
}

// Whether two screens show the same characters with the same attributes; the first difference.
testing::AssertionResult SameCells(const Screen& got, const Screen& want, int rows, int cols) {
  const std::string where = sktest::FirstDifference(got, want, rows, cols);
  if (where.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << where;
}

// After every change, the screen that all the writes so far leave looks like one whole frame
// of the record, however little of it a redraw wrote.
TEST(Draw, RedrawsThatWriteOnlyChangesLeaveTheWholeFrame) {
  for (std::string theme : {"normal", "inverse", "color"}) {
    SCOPED_TRACE(theme);
    TestClient t;
    auto lock = t.Lock();
    t.c.Options["theme"] = theme;
    std::string text;
    for (int i = 0; i < 60; ++i) {
      text += "line " + std::to_string(i) + (i % 7 == 3 ? " \033[1;31mred\033[0m after" : "") +
              (i % 11 == 5 ? " " + std::string(100, 'w') : "") + "\n";
    }
    AddPage(t.c, text);
    ASSERT_TRUE(t.c.BookMarks.Add({"gopher://h/1/", "A", "mark"}));
    // The steps share one client and run in this order, each starting from what the last one left:
    // the panel is opened, loses the focus and is then closed. Steps that call nothing but Scroll
    // count on it to redraw by itself.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"first frame", [&] { t.c.Draw(); }},
        {"down one", [&] { t.c.Scroll(1); }},
        {"down one again", [&] { t.c.Scroll(1); }},
        {"up one", [&] { t.c.Scroll(-1); }},
        {"down five", [&] { t.c.Scroll(5); }},
        {"a message", [&] { t.c.SetMessage("Hello", false); t.c.DrawMessage(); }},
        {"cleared, down one", [&] { t.c.ClearMessage(); t.c.Scroll(1); }},
        {"an error drawn alone", [&] { t.c.SetMessage("Bad", true); t.c.DrawMessage(); }},
        {"the line cleared and redrawn", [&] { t.c.ClearMessageLine(); t.c.Draw(); }},
        {"redrawn as it is", [&] { t.c.Draw(); }},
        {"found text", [&] { (void)t.c.find("line 1"); t.c.Draw(); }},
        {"down one with highlights", [&] { t.c.Scroll(1); }},
        {"panel open", [&] { t.c.BookMarks.ToggleOpen(); t.c.Draw(); }},
        {"up one beside the panel", [&] { t.c.BookMarks.ToggleFocused(); t.c.Scroll(-1); }},
        {"panel closed", [&] { t.c.BookMarks.ToggleOpen(); t.c.BookMarks.IsFocused = false;
                               t.c.Draw(); }},
        {"to the end", [&] { t.c.Scroll(1000); }},
        {"up one from the end", [&] { t.c.Scroll(-1); }},
        {"to the top", [&] { t.c.Scroll(-1000); }},
    };
    // live is kept through all steps, as a real terminal would be. A redraw that leaves out a
    // changed row keeps the old one here, and the comparison with a fresh frame fails.
    Screen live(24, 80);
    for (const auto& [name, step] : steps) {
      SCOPED_TRACE(name);
      // Cleared before the step so that live is fed each write once.
      t.term.ClearOutput();
      step();
      live.Feed(t.term.Output());
      EXPECT_TRUE(live.Unknown().empty()) << base::Join(live.Unknown(), ", ");
      EXPECT_TRUE(SameCells(live, Frame(t), 24, 80));
    }
  }
}

TEST(Draw, AOneLineScrollWritesTheNewRowAndTheFooter) {
  TestClient t;
  auto lock = t.Lock();
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  AddPage(t.c, text);
  t.c.Draw();
  for (int amount : {1, -1}) {
    t.term.ClearOutput();
    t.c.Scroll(amount);
    ASSERT_EQ(1u, t.term.Writes().size());
    const std::string w = t.term.Writes()[0];
    EXPECT_EQ(0u, w.find("\033[0;0H\033[2;22r"));  // home, then the body's scrolling region
    EXPECT_NE(std::string::npos, w.find(amount > 0 ? "line 21 " : "line 0 "));
    EXPECT_LT(w.size(), 3u * 80);  // one body row and the footer, not 24 rows
  }
  // A screen that may have been lost while stopped gets a whole frame again.
  t.term.ClearOutput();
  lock.unlock();
  t.c.HandleSignal(SIGCONT);
  lock.lock();
  EXPECT_GT(t.term.Output().size(), 24u * 80);
}

// A frame drawn while the user types at a prompt writes only the rows that changed, never the
// prompt's row, and leaves the cursor where the user types.
TEST(Draw, AFrameDrawnDuringAPromptLeavesThePromptRow) {
  for (std::string theme : {"normal", "inverse", "color"}) {
    SCOPED_TRACE(theme);
    TestClient t;
    auto lock = t.Lock();
    t.c.Options["theme"] = theme;
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
    AddPage(t.c, text);
    t.c.Draw();
    Screen live(24, 80);
    live.Feed(t.term.Output());
    t.term.ClearOutput();
    size_t update = 0;
    t.term.QueueInput("ab");
    t.term.QueueInput("\n");
    t.term.OnRead([&](int n) {
      if (n != 1) return;  // once "ab" is on the prompt row
      std::scoped_lock relock(t.c.mu);
      const size_t before = t.term.Output().size();
      t.c.Scroll(1);  // as a background visit's redraw would
      update = t.term.Output().size() - before;
    });
    const auto answer = t.c.AskLine("", ": ");
    ASSERT_TRUE(answer);
    EXPECT_EQ("ab", *answer);
    // The screen as the scroll left it, before the prompt ended.
    const std::vector<std::string> writes = t.term.Writes();
    Screen shown = live;
    for (const std::string& w : writes) {
      shown.Feed(w);
      if (w.find("line 21") != std::string::npos) break;
    }
    EXPECT_EQ(": ab" + Spaces(76), shown.Row(22));
    EXPECT_EQ(22, shown.CursorRow());
    EXPECT_EQ(4, shown.CursorCol());
    EXPECT_EQ(base::PadRight("line 1", 80, 80), shown.Row(1));
    EXPECT_EQ(base::PadRight("line 21", 80, 80), shown.Row(21));
    EXPECT_GT(update, 0u);
    EXPECT_LT(update, 3u * 80);  // one body row and the footer, not 24 rows
  }
}

// A terminal resized while the process was stopped gets its first frame after the resume at the
// size it has now, before the next poll of the size: a frame for the old size would run past its
// bottom and scroll the screen.
TEST(Draw, AResumeDrawsForTheSizeTheTerminalHasNow) {
  TestClient t;
  {
    auto lock = t.Lock();
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
    AddPage(t.c, text);
    t.c.Draw();
  }
  t.term.SetSize(16, 60);
  t.term.ClearOutput();
  t.c.HandleSignal(SIGCONT);
  auto lock = t.Lock();
  EXPECT_EQ(16, t.c.Height);
  EXPECT_EQ(60, t.c.Width);
  const std::string out = t.term.Output();
  const size_t home = out.rfind("\033[0;0H");
  ASSERT_NE(std::string::npos, home);
  EXPECT_EQ(15, std::count(out.begin() + static_cast<long>(home), out.end(), '\n'));
  EXPECT_EQ(FooterFor(60, "12%", "01"), Frame(t).Row(15));
}

}  // namespace

// Every row of a frame, written alone as an update writes it, looks as it does in the whole frame,
// through changes of each thing the header, message and footer rows are made from.
TEST(Draw, RowsWrittenAloneAreTheRowsOfTheWholeFrame) {
  struct Case {
    std::string name, theme, text;
  };
  std::string long_lines;
  for (int i = 0; i < 40; ++i) long_lines += "line " + std::to_string(i) + std::string(i, 'x') + "\n";
  const std::vector<Case> cases = {
      {"plain", "normal", long_lines},
      {"plain in colour", "color", long_lines},
      {"plain, inverse", "inverse", long_lines},
      {"wide and combining", "normal", "\u4e2d\u6587 text\ne\u0301\u0301 and \xff bad\n\tx"},
      {"colour kept", "color", "a \033[31mred\033[0m word\nplain"},
      {"colour left on", "color", "a \033[31mred\nstill red\n\033[1mbold too"},
      {"colour dropped", "normal", "a \033[31mred\033[0m word\nplain"},
      {"short page", "normal", "one\ntwo"},
      {"empty page", "normal", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (auto [rows, cols] : {std::pair{24, 80}, {4, 10}, {3, 20}, {6, 1}}) {
      SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
      TestClient t(rows, cols);
      auto lock = t.Lock();
      t.c.Options["theme"] = k.theme;
      AddPage(t.c, k.text, "gopher://h:70/0/\033]0;t\a\xff");
      for (int step = 0; step < 8; ++step) {
        if (step == 1) t.c.Scroll(3);
        if (step == 2) {
          t.c.SetMessage("Bad \033[2J news", true);
          t.c.TopBar.url = "gopher://elsewhere/1/";
        }
        if (step == 3) t.c.Scroll(-1);
        if (step == 4) t.c.SetMessage("Bad \033[2J news", false);  // the same text, not an error
        if (step == 5) {  // only the place in the history changes
          const std::string percent = t.c.FootBar.PercentRead, url = t.c.TopBar.url;
          AddPage(t.c, k.text);
          t.c.FootBar.PercentRead = percent;
          t.c.TopBar.url = url;
        }
        if (step == 6 && k.theme != "inverse") {
          t.c.Options["theme"] = k.theme == "color" ? "normal" : "color";
        }
        if (step == 7) t.c.Width = std::max(cols - 1, 1);
        const int width = t.c.Width;
        std::vector<std::string> alone;
        ASSERT_EQ(rows >= 3, t.c.ComposeFrameRows(alone)) << step;
        if (rows < 3) continue;
        Screen whole = Frame(t), written(rows, width);
        for (size_t i = 0; i < alone.size(); ++i) {
          written.Feed(cui::MoveCursorToSeq(static_cast<int>(i) + 1, 0) + "\033[0m" + alone[i]);
        }
        EXPECT_TRUE(SameCells(written, whole, rows, width)) << step;
      }
    }
  }
}

/*
 * Checks the bookmark list and its panel through the public members of Bookmarks, without a
 * terminal. Expected frames are built from the same cui::Shapes table that Render reads, so the
 * tests pin which glyph goes where and how often, not what it looks like. The list tests compare
 * Titles, Links and Length after each change, since these must stay in step. The render tests push
 * width, height and Position to their extremes and compare whole lines.
 */
#include "bookmarks.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/text.h"
#include "cui/cui.h"

namespace {

// Glyphs are looked up by their full name, so a focused piece is asked for with its leading "a",
// as in "atl".
std::string G(const std::string& name) { return cui::Shapes.at(name); }

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A walled row of the unfocused panel holding text padded to width columns.
std::string Row(const std::string& text, int width) {
  // The text must not have more code points than width, because the subtraction is unsigned and
  // would wrap to a huge padding. Counting code points matches Render's columns only for text
  // without wide or zero-width characters.
  return G("walll") + text + std::string(width - base::CountCodePoints(text), ' ') + G("wallr");
}

// Each link ends in the index its title had when added, so a test can tell which links survive a
// deletion even after the entries are renumbered.
Bookmarks WithTitles(const std::vector<std::string>& titles) {
  Bookmarks b = MakeBookmarks();
  for (size_t i = 0; i < titles.size(); ++i) {
    auto r = b.Add({"gopher://host.example/1/" + std::to_string(i), titles[i]});
    EXPECT_TRUE(r) << r.error().message;
  }
  return b;
}

TEST(Bookmarks, StartsClosedAndEmpty) {
  const Bookmarks b = MakeBookmarks();
  EXPECT_FALSE(b.IsOpen);
  EXPECT_FALSE(b.IsFocused);
  EXPECT_EQ(0, b.Position);
  EXPECT_EQ(0, b.Length);
  EXPECT_TRUE(b.Titles.empty());
  EXPECT_TRUE(b.Links.empty());
}

// A refused Add must leave the bookmarks untouched, so Length and both vectors are checked along
// with the message.
TEST(BookmarksAdd, NeedsAnAddressAndATitle) {
  struct Case {
    std::vector<std::string> v;
    std::string want;
  };
  const Case cases[] = {
      {{}, "Received 0 arguments, expected 2+"},
      {{"gopher://host.example/"}, "Received 1 arguments, expected 2+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Bookmarks b = MakeBookmarks();
    auto r = b.Add(c.v);
    ASSERT_FALSE(r);
    EXPECT_EQ(c.want, r.error().message);
    EXPECT_EQ(0, b.Length);
    EXPECT_TRUE(b.Titles.empty());
    EXPECT_TRUE(b.Links.empty());
  }
}

TEST(BookmarksAdd, JoinsTitleWordsAndAppendsInOrder) {
  Bookmarks b = MakeBookmarks();
  auto r = b.Add({"gopher://host.example/1/", "My", "Page"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ("Bookmark added successfully", r.value());
  // Duplicates are allowed; nothing about address or title is checked.
  ASSERT_TRUE(b.Add({"gopher://host.example/1/", "My", "Page"}));
  ASSERT_TRUE(b.Add({"not an address", "x"}));
  EXPECT_EQ(3, b.Length);
  EXPECT_EQ((std::vector<std::string>{"My Page", "My Page", "x"}), b.Titles);
  EXPECT_EQ((std::vector<std::string>{"gopher://host.example/1/", "gopher://host.example/1/",
                                      "not an address"}),
            b.Links);
}

TEST(BookmarksDelete, RefusesNumbersOutsideTheList) {
  // For two entries, 2 is the first number past the end. The large values catch a narrowing to int
  // before the range check: LLONG_MIN would typically become 0 and delete the first bookmark.
  for (long long i : {5LL, 2LL, -1LL, 1LL + INT_MAX, LLONG_MAX, LLONG_MIN}) {
    SCOPED_TRACE(i);
    Bookmarks b = WithTitles({"a", "b"});
    auto r = b.Delete(i);
    ASSERT_FALSE(r);
    EXPECT_EQ("Bookmark " + std::to_string(i) + " does not exist", r.error().message);
    EXPECT_EQ(2, b.Length);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), b.Titles);
  }
}

TEST(BookmarksDelete, ClosesTheGap) {
  Bookmarks b = WithTitles({"a", "b", "c"});
  b.Position = 2;
  auto r = b.Delete(0);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ("Bookmark deleted successfully", r.value());
  EXPECT_EQ(2, b.Length);
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), b.Titles);
  // The links moved together with their titles: entry 0 is now "b" with the link that ends in 1.
  EXPECT_EQ((std::vector<std::string>{"gopher://host.example/1/1", "gopher://host.example/1/2"}),
            b.Links);
  EXPECT_EQ(2, b.Position);  // left for the scroll keys to clamp
  // Number 1 now means "c", as the list was renumbered by the first deletion, so "b" is what
  // remains.
  ASSERT_TRUE(b.Delete(1));
  EXPECT_EQ((std::vector<std::string>{"[0] b"}), b.List());
}

TEST(BookmarksList, NumbersFromZero) {
  EXPECT_EQ((std::vector<std::string>{"[0] first", "[1] second one"}),
            WithTitles({"first", "second one"}).List());
  EXPECT_TRUE(MakeBookmarks().List().empty());
}

TEST(BookmarksRender, EmptyPanelOnAnOrdinaryTerminal) {
  const std::vector<std::string> lines = MakeBookmarks().Render(80, 24);
  // Height 24 leaves 24 - 5 = 19 entry rows, and the two edges make 21. Width 80 is capped at 40,
  // which leaves 38 columns between the walls.
  ASSERT_EQ(21u, lines.size());
  EXPECT_EQ(G("tl") + Times(G("ceiling"), 38) + G("tr"), lines.front());
  EXPECT_EQ(G("bl") + Times(G("floor"), 38) + G("br"), lines.back());
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(G("walll") + std::string(38, ' ') + G("wallr"), lines[i]);
  }
}

TEST(BookmarksRender, FocusedPanelUsesTheFocusedGlyphs) {
  Bookmarks b = WithTitles({"t"});
  b.ToggleOpen();
  ASSERT_TRUE(b.IsFocused);
  // Every focused glyph is distinct, so a piece drawn under the wrong name shows up here.
  const std::vector<std::string> want = {
      G("atl") + Times(G("aceiling"), 10) + G("atr"),
      G("awalll") + "[0] t     " + G("awallr"),
      G("awalll") + std::string(10, ' ') + G("awallr"),
      G("awalll") + std::string(10, ' ') + G("awallr"),
      G("abl") + Times(G("afloor"), 10) + G("abr"),
  };
  // Width 12 leaves 10 columns inside and height 8 leaves 3 entry rows, so "[0] t" is followed by
  // five spaces and two blank rows.
  EXPECT_EQ(want, b.Render(12, 8));
  b.ToggleFocused();
  EXPECT_EQ(Row("[0] t", 10), b.Render(12, 8)[1]);
}

TEST(BookmarksRender, PanelIsAtMostFortyColumnsWide) {
  struct Case {
    int termwidth, content;
    std::string shown;
  };
  // Widths 40 and 41 sit on either side of the cap and give the same 38 columns. At 3 a single
  // column is left, enough for the "[" of the entry, and at 2 only the walls remain.
  const Case cases[] = {{30, 28, "[0] abc"},  {40, 38, "[0] abc"}, {41, 38, "[0] abc"},
                        {200, 38, "[0] abc"}, {3, 1, "["},         {2, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.termwidth);
    const std::vector<std::string> lines = WithTitles({"abc"}).Render(c.termwidth, 10);
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ(G("tl") + Times(G("ceiling"), c.content) + G("tr"), lines[0]);
    EXPECT_EQ(Row(c.shown, c.content), lines[1]);
    EXPECT_EQ(Row("", c.content), lines[2]);
    for (const std::string& line : lines) {
      // Counting code points gives the width here because each frame glyph is expected to be a
      // single code point.
      EXPECT_EQ(static_cast<size_t>(c.content + 2), base::CountCodePoints(line)) << line;
    }
  }
}

TEST(BookmarksRender, NarrowOrShortTerminalsNeverBreakTheFrame) {
  // Below two columns only the corners remain; below six rows only the two edges.
  for (int w : {1, 0, -7, INT_MIN}) {
    SCOPED_TRACE(w);
    const std::vector<std::string> lines = WithTitles({"abc"}).Render(w, 7);
    EXPECT_EQ((std::vector<std::string>{G("tl") + G("tr"), G("walll") + G("wallr"),
                                        G("walll") + G("wallr"), G("bl") + G("br")}),
              lines);
  }
  // Height 5 is the largest that leaves no entry row, and 6, checked below, is the first that
  // shows one.
  for (int h : {5, 4, 0, -3, INT_MIN}) {
    SCOPED_TRACE(h);
    EXPECT_EQ((std::vector<std::string>{G("tl") + Times(G("ceiling"), 38) + G("tr"),
                                        G("bl") + Times(G("floor"), 38) + G("br")}),
              WithTitles({"abc"}).Render(80, h));
  }
  EXPECT_EQ(3u, MakeBookmarks().Render(80, 6).size());
}

TEST(BookmarksRender, CutsLongTitlesByCharacters) {
  const std::string title = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";  // 46 characters
  // The "[0] " takes four of the 38 columns, so 34 characters of the title are left, which end at
  // "x".
  EXPECT_EQ(G("walll") + "[0] 0123456789abcdefghijklmnopqrstuvwx" + G("wallr"),
            WithTitles({title}).Render(80, 24)[1]);
  // Two-byte characters count as one column each: 38 of them fit, in 76 bytes.
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\xC3\xA9";  // é
  std::string cut;
  for (int i = 0; i < 34; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(G("walll") + "[0] " + cut + G("wallr"), WithTitles({wide}).Render(80, 24)[1]);
  EXPECT_EQ(Row("[0] na\xC3\xAFve", 38), WithTitles({"na\xC3\xAFve"}).Render(80, 24)[1]);
}

TEST(BookmarksRender, ControlCharactersNeverReachTheTerminal) {
  const std::vector<std::string> lines =
      WithTitles({"\x1B[2Jevil\a", "bad\xFFz\x9B"}).Render(80, 8);
  // ESC and BEL turn into three visible characters each, and the padding is counted on that longer
  // text.
  EXPECT_EQ(Row("[0] %1B[2Jevil%07", 38), lines[1]);
  EXPECT_EQ(Row("[1] bad%FFz%9B", 38), lines[2]);
  // The escaped form is what gets cut, so the row keeps its width.
  std::string many;
  for (int i = 0; i < 20; ++i) many += '\x01';
  // Twenty control characters become 60 columns, but only 34 are free: eleven whole "%01" take 33,
  // and the last column gets the "%" of the twelfth.
  EXPECT_EQ(G("walll") + "[0] " + Times("%01", 11) + "%" + G("wallr"),
            WithTitles({many}).Render(80, 6)[1]);
}

TEST(BookmarksRender, ShowsTheListFromPosition) {
  Bookmarks b = WithTitles({"a", "b", "c", "d", "e"});
  b.Position = 3;
  const std::vector<std::string> lines = b.Render(80, 24);
  ASSERT_EQ(21u, lines.size());
  // The number shown is the index in the whole list, the one Delete takes, and not the row within
  // the panel.
  EXPECT_EQ(Row("[3] d", 38), lines[1]);
  EXPECT_EQ(Row("[4] e", 38), lines[2]);
  for (size_t i = 3; i + 1 < lines.size(); ++i) EXPECT_EQ(Row("", 38), lines[i]) << i;

  // Positions outside the list (a deletion does not move Position) show blank rows.
  for (int p : {5, 99, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(p);
    // With INT_MAX the second row would overflow an int, so this also holds Render to its wider
    // sum.
    b.Position = p;
    const std::vector<std::string> rows = b.Render(80, 8);
    EXPECT_EQ((std::vector<std::string>(3, Row("", 38))),
              std::vector<std::string>(rows.begin() + 1, rows.end() - 1));
  }
  // A start just above the list leaves one blank row, and entries 0 and 1 follow in the other two.
  b.Position = -1;
  const std::vector<std::string> rows = b.Render(80, 8);
  EXPECT_EQ((std::vector<std::string>{Row("", 38), Row("[0] a", 38), Row("[1] b", 38)}),
            std::vector<std::string>(rows.begin() + 1, rows.end() - 1));
}

TEST(BookmarksIniDump, WritesTitleThenAddressInListOrder) {
  EXPECT_EQ("", MakeBookmarks().IniDump());
  Bookmarks b = MakeBookmarks();
  ASSERT_TRUE(b.Add({"gopher://localhost/1/", "My", "page"}));
  ASSERT_TRUE(b.Add({"gemini://b.example/", "B"}));
  EXPECT_EQ("[BOOKMARKS]\nMy page=gopher://localhost/1/\nB=gemini://b.example/\n", b.IniDump());
  ASSERT_TRUE(b.Delete(0));
  // The second bookmark moved to number 0, so the same call removes it too. With the list empty
  // again, not even the section heading is written.
  ASSERT_TRUE(b.Delete(0));
  EXPECT_EQ("", b.IniDump());
}

TEST(BookmarksToggle, OpeningFocusesAndClosingUnfocuses) {
  Bookmarks b = MakeBookmarks();
  b.ToggleFocused();  // closed: nothing happens
  EXPECT_FALSE(b.IsOpen);
  EXPECT_FALSE(b.IsFocused);

  b.ToggleOpen();
  EXPECT_TRUE(b.IsOpen);
  EXPECT_TRUE(b.IsFocused);
  b.ToggleFocused();
  EXPECT_TRUE(b.IsOpen);
  EXPECT_FALSE(b.IsFocused);
  b.ToggleFocused();
  EXPECT_TRUE(b.IsFocused);
  b.ToggleFocused();

  b.ToggleOpen();  // closing from the unfocused state
  EXPECT_FALSE(b.IsOpen);
  EXPECT_FALSE(b.IsFocused);
  b.ToggleOpen();
  // Opening focuses the panel even though it was unfocused when it was closed.
  EXPECT_TRUE(b.IsFocused);
  b.ToggleOpen();
  EXPECT_FALSE(b.IsOpen);
  EXPECT_FALSE(b.IsFocused);
}

}  // namespace

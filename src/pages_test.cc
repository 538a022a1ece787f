/*
 * Checks the browsing history: adding pages, stepping back and forth, removing one, dropping old
 * ones over a memory budget, and rendering the current page. Each page's content doubles as its
 * name, so the tests read order and position from the text. The later tests set a page's scroll
 * position or lines directly and then render, to see whether the page is wrapped again and which
 * line ends up at the top.
 */
#include "pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::ElementsAre;

// Both messages have to match the ones NavigateHistory returns word for word.
constexpr const char* kAtStart = "You are already at the beginning of history";
constexpr const char* kAtEnd = "Your way is blocked by void, there is nothing forward";

// Wraps at width 40 without colour before the page enters a history, so it already has lines, and
// rendering it at another width wraps it again.
Page Named(const std::string& name) {
  Url u;
  u.Scheme = "gopher";
  Page pg = MakePage(u, name, {});
  pg.WrapContent(40, false);
  return pg;
}

// Needs a history that is not empty, as Current() gives nullptr otherwise.
std::string CurrentName(const Pages& p) { return p.Current()->RawContent; }

// With Position -1 and Length 0, a step back aims at -2, below 0, and a step forward at 0, past
// Length - 1 = -1. A status that tests true holds an error, and the position stays at -1.
TEST(Pages, EmptyHistoryHasNoPageAndBlocksBothWays) {
  Pages p;
  EXPECT_EQ(nullptr, p.Current());
  EXPECT_TRUE(p.Render(24, 79, false).empty());
  auto back = p.NavigateHistory(-1);
  ASSERT_TRUE(back);
  EXPECT_EQ(kAtStart, back->message);
  auto fwd = p.NavigateHistory(1);
  ASSERT_TRUE(fwd);
  EXPECT_EQ(kAtEnd, fwd->message);
  EXPECT_EQ(-1, p.Position);
  EXPECT_EQ(0, p.Length);
}

// The 21st Add finds all 20 slots in use, so p1 goes and the rest move down one. Nineteen steps
// back from slot 19 then reach slot 0, now p2.
TEST(Pages, TwentyFirstPageDropsTheOldest) {
  Pages p;
  for (int i = 1; i <= 21; ++i) p.Add(Named("p" + std::to_string(i)));
  EXPECT_EQ(20, p.Length);
  EXPECT_EQ(19, p.Position);
  EXPECT_EQ("p21", CurrentName(p));
  for (int i = 0; i < 19; ++i) ASSERT_FALSE(p.NavigateHistory(-1));
  EXPECT_EQ("p2", CurrentName(p));
  auto err = p.NavigateHistory(-1);
  ASSERT_TRUE(err);
  EXPECT_EQ(kAtStart, err->message);
  EXPECT_EQ(0, p.Position);
}

TEST(Pages, AddAfterGoingBackDropsForwardPages) {
  Pages p;
  for (int i = 1; i <= 5; ++i) p.Add(Named("p" + std::to_string(i)));
  ASSERT_FALSE(p.NavigateHistory(-1));
  ASSERT_FALSE(p.NavigateHistory(-1));
  EXPECT_EQ("p3", CurrentName(p));
  // The current page is in slot 2, so the new one takes slot 3 from p4, and p5 behind it is
  // dropped.
  p.Add(Named("new"));
  EXPECT_EQ(4, p.Length);
  EXPECT_EQ(3, p.Position);
  EXPECT_EQ("new", CurrentName(p));
  EXPECT_EQ("p3", p.History[2].RawContent);
  auto err = p.NavigateHistory(1);
  ASSERT_TRUE(err);
  EXPECT_EQ(kAtEnd, err->message);
  EXPECT_EQ(3, p.Position);
}

TEST(Pages, AddAfterGoingBackFreesTheForwardPages) {
  Pages p;
  for (int i = 1; i <= 5; ++i) p.Add(Named(std::string(100000, 'a' + i)));
  ASSERT_FALSE(p.NavigateHistory(-3));
  p.Add(Named("new"));
  EXPECT_EQ(3, p.Length);
  // Compares capacity, not length: a string that was only emptied could keep its 100000-byte
  // buffer.
  for (size_t i = 3; i < 5; ++i) EXPECT_EQ(std::string().capacity(), p.History[i].RawContent.capacity()) << i;
}

TEST(Pages, PagesOverTheBudgetPushTheOldestOut) {
  Pages p;
  for (int i = 1; i <= 6; ++i) p.Add(Named("p" + std::to_string(i) + std::string(100000, 'x')));
  // The names have equal length, so one page's footprint serves for all six.
  const size_t one = p.Current()->Footprint();
  ASSERT_GT(one, 100000u);
  // Room for three such pages: the three newest stay, in order, the newest current.
  p.KeepWithin(3 * one + one / 2);
  EXPECT_EQ(3, p.Length);
  EXPECT_EQ(2, p.Position);
  EXPECT_EQ("p4", p.History[0].RawContent.substr(0, 2));
  EXPECT_EQ("p6", CurrentName(p).substr(0, 2));
  // The kept pages moved down to slots 0 to 2; the slots they left must hold no memory.
  EXPECT_EQ(std::string().capacity(), p.History[3].RawContent.capacity());
  // The current page stays even when it alone is over; so do the pages after it.
  ASSERT_FALSE(p.NavigateHistory(-1));
  p.KeepWithin(1);
  EXPECT_EQ(2, p.Length);
  EXPECT_EQ(0, p.Position);
  EXPECT_EQ("p5", CurrentName(p).substr(0, 2));
  // Slots shift when old pages drop out but serials do not, so Find must lead to the same page in
  // its new slot.
  const uint64_t serial = p.Current()->Serial;
  EXPECT_EQ(p.Current(), p.Find(serial));
}

TEST(Pages, RemoveTakesOnePageOutAndKeepsTheRestInOrder) {
  struct Case {
    int remove;    // which page, 1-based; 0 for one not there
    int position;  // the current page before, 0-based
    std::string current;
    int length;
  };
  // In order: the current last page, one before the current, one after it, the current first page,
  // and none. Removing page 2 with p4 current moves Position from 3 to 2 so that p4 stays current;
  // removing the first while current keeps Position 0, which is now p2.
  for (const Case& c : {Case{4, 3, "p3", 3}, Case{2, 3, "p4", 3}, Case{3, 1, "p2", 3},
                        Case{1, 0, "p2", 3}, Case{0, 2, "p3", 4}}) {
    Pages p;
    for (int i = 1; i <= 4; ++i) p.Add(Named("p" + std::to_string(i)));
    p.Position = c.position;
    // Serials start at 1 and four pages were added, so 999 matches none.
    p.Remove(c.remove == 0 ? 999 : p.History[static_cast<size_t>(c.remove - 1)].Serial);
    EXPECT_EQ(c.length, p.Length) << c.remove;
    EXPECT_EQ(c.current, CurrentName(p)) << c.remove;
    std::string order;
    for (int i = 0; i < p.Length; ++i) order += p.History[static_cast<size_t>(i)].RawContent;
    std::string want;
    for (int i = 1; i <= 4; ++i) {
      if (i != c.remove) want += "p" + std::to_string(i);
    }
    EXPECT_EQ(want, order) << c.remove;
  }
  Pages one;
  one.Add(Named("only"));
  // With no neighbour to take over, Position has to return to -1, the mark of an empty history.
  one.Remove(one.Current()->Serial);
  EXPECT_EQ(nullptr, one.Current());
  EXPECT_EQ(-1, one.Position);
}

TEST(Pages, NavigateMovesByQtyWithinBounds) {
  Pages p;
  for (int i = 1; i <= 3; ++i) p.Add(Named("p" + std::to_string(i)));
  // From slot 2, three back would be -1, so the move fails as a whole and does not stop at the
  // first page; two back then reaches p1.
  EXPECT_TRUE(p.NavigateHistory(-3));
  EXPECT_FALSE(p.NavigateHistory(-2));
  EXPECT_EQ("p1", CurrentName(p));
  EXPECT_TRUE(p.NavigateHistory(3));
  EXPECT_FALSE(p.NavigateHistory(1));
  EXPECT_EQ("p2", CurrentName(p));
}

TEST(Pages, RenderRewrapsOnlyWhenWidthOrColourChanges) {
  Pages p;
  p.Add(Named("abcdefghijklmnopqrstuvwxyz"));
  auto lines = p.Render(24, 10, false);
  EXPECT_THAT(lines, ElementsAre("abcdefghijk", "lmnopqrstuv", "wxyz"));
  // A marker survives only if the next render leaves the lines alone.
  p.Current()->WrappedContent.Set(0, "marker");
  EXPECT_EQ("marker", p.Render(24, 10, false)[0]);
  // Only the colour flag differs from the call before, and that alone must replace the marker with
  // freshly wrapped text.
  EXPECT_EQ("abcdefghijk", p.Render(24, 10, true)[0]);
  EXPECT_TRUE(p.Current()->Color);
  EXPECT_EQ(10, p.Current()->WrapWidth);
}

TEST(Pages, RenderRehighlightsInTheGivenTheme) {
  Pages p;
  p.Add(Named("find me"));
  p.Current()->SearchTerm = "me";
  p.Current()->FindText("inverse");
  // The width changes from 40 to 20, so the highlight seen here was made again by the render, in
  // the theme passed to it.
  EXPECT_EQ("find \033[27mme\033[7m", p.Render(24, 20, false, "inverse")[0]);
}

// A page of lines of 15 letters, which take two rows at width 10 and one at width 20, and short
// lines, which take one row at either width.
Page Mixed(int long_lines, int short_lines, int width) {
  // LF goes between lines only, so there is no empty last line and the row counts below come out
  // exact.
  std::string text;
  for (int i = 0; i < long_lines + short_lines; ++i) {
    if (i) text += '\n';
    text += i < long_lines ? "abcdefghijklmno" : "short";
  }
  Page pg = Named(text);
  pg.WrapContent(width, false);
  return pg;
}

TEST(Pages, RenderKeepsTheScrollPositionSensible) {
  struct Case {
    const char* name;
    int long_lines, short_lines, from_width, to_width, height, pos;
    size_t before, after;
    int want;
  };
  const Case cases[] = {
      // The line that was at the top stays there: short line 50 is row 80 at width 10.
      {"narrower: 100 to 130 lines", 30, 70, 20, 10, 24, 50, 100, 130, 80},
      // Short line 95 would be row 125, past the bottom limit 130 + 3 - 24.
      {"narrower, capped at the bottom limit", 30, 70, 20, 10, 24, 95, 100, 130, 109},
      // Row 50 at width 10 is the first half of long line 25.
      {"wider: 100 to 70 lines", 30, 40, 10, 20, 24, 50, 100, 70, 25},
      {"wider, the second half of a line", 30, 40, 10, 20, 24, 11, 100, 70, 5},
      {"a long document narrowed", 1000, 0, 20, 10, 24, 100, 1000, 2000, 200},
      {"same width keeps the position", 30, 70, 20, 20, 24, 50, 100, 100, 50},
      {"fits into the body", 5, 5, 20, 10, 24, 3, 10, 15, 0},
      {"terminal under three rows", 0, 5, 20, 20, 1, 9, 5, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pages p;
    p.Add(Mixed(c.long_lines, c.short_lines, c.from_width));
    ASSERT_EQ(c.before, p.Current()->WrappedContent.size());
    // Set directly, so that a row can start from a position that normal scrolling might not allow.
    p.Current()->ScrollPosition = c.pos;
    auto lines = p.Render(c.height, c.to_width, false);
    ASSERT_EQ(c.after, p.Current()->WrappedContent.size());
    EXPECT_EQ(c.want, p.Current()->ScrollPosition);
    ASSERT_EQ(c.after - c.want, lines.size());
    // An empty view has no first line. Otherwise addresses are compared, because many lines have
    // the same text and equal text would not prove which one is at the top.
    if (!lines.empty()) {
      EXPECT_EQ(p.Current()->WrappedContent[c.want].data(), lines[0].data());
    }
  }
}

}  // namespace

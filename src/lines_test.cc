#include "lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

using Strings = std::vector<std::string>;

static_assert(std::random_access_iterator<Lines::const_iterator>);

TEST(Lines, CutsTheTextBeforeEachBreak) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> breaks;
    Strings want;
  };
  // Breaks are offsets into the text, and n of them give n + 1 lines. For "abcdef" with 2, 2, 5
  // the pieces are [0,2), [2,2), [2,5) and [5,6), so a repeated break makes an empty line.
  const Case cases[] = {
      {"no break", "abcdef", {}, {"abcdef"}},
      {"empty text is one empty line", "", {}, {""}},
      {"break at the start", "abc", {0}, {"", "abc"}},
      {"break at the end", "abc", {3}, {"abc", ""}},
      {"repeated break", "abcdef", {2, 2, 5}, {"ab", "", "cde", "f"}},
      {"only breaks", "", {0, 0}, {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines lines(c.text, c.breaks);
    EXPECT_EQ(c.want, lines);
    EXPECT_EQ(c.want.size(), lines.size());
  }
  // A default store has no lines at all, unlike one built from empty text, which has one.
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(0u, Lines().size());
}

TEST(Lines, TakesTheTextOverWithoutCopying) {
  // The text is long enough to live on the heap, where a move keeps its address. A very short
  // string may sit inside the object itself, and its address would change.
  std::string text(1000, 'x');
  const char* data = text.data();
  const std::vector<size_t> breaks = {10, 500};
  const Lines lines(std::move(text), breaks);
  EXPECT_EQ(data, lines[0].data());
  EXPECT_EQ(data + 10, lines[1].data());
  EXPECT_EQ(data + 500, lines[2].data());
}

TEST(Lines, EqualsTheStringsItWasBuiltFrom) {
  const Strings strings = {"x", "", "y\033[7mz"};
  const Lines lines(strings);
  EXPECT_EQ(strings, lines);
  EXPECT_EQ(lines, strings);
  EXPECT_TRUE(lines == Lines(std::string("xy\033[7mz"), std::vector<size_t>{1, 1}));
  EXPECT_TRUE(Lines(Strings{}).empty());
  EXPECT_NE(lines, (Strings{"x", ""}));
  EXPECT_NE(lines, (Strings{"x", "", "y\033[7mz", ""}));
  EXPECT_NE((Strings{"x", "", "y\033[7my"}), lines);
  // The joined text is the same and only the cuts differ, so comparison has to go line by line.
  EXPECT_FALSE(lines == Lines(Strings{"x", "y\033[7mz", ""}));
}

TEST(Lines, PrintsAsItsStringsDo) {
  const Strings strings = {"a", "", "\033[7mb"};
  EXPECT_EQ(::testing::PrintToString(strings), ::testing::PrintToString(Lines(strings)));
  EXPECT_EQ(::testing::PrintToString(Strings{"", "\033[7mb"}),
            ::testing::PrintToString(Lines(strings).From(1)));
}

TEST(Lines, IteratesAndViewsFromAnyLine) {
  const Lines lines(Strings{"one", "two", "three"});
  Strings seen;
  for (std::string_view line : lines) seen.emplace_back(line);
  EXPECT_EQ((Strings{"one", "two", "three"}), seen);
  EXPECT_EQ("three", *std::prev(lines.end()));
  EXPECT_EQ("two", lines.begin()[1]);

  EXPECT_THAT(lines.From(0), ElementsAre("one", "two", "three"));
  const LinesView tail = lines.From(1);
  EXPECT_THAT(tail, ElementsAre("two", "three"));
  ASSERT_EQ(2u, tail.size());
  EXPECT_EQ("three", tail[1]);
  EXPECT_EQ(lines[1].data(), tail[0].data());
  // Starting one past the last line is allowed and gives an empty view.
  EXPECT_TRUE(lines.From(3).empty());
  EXPECT_EQ(0u, lines.From(3).size());
  EXPECT_TRUE(LinesView().empty());
}

TEST(Lines, SetReplacesOneLineOnly) {
  Lines lines(std::string("alphabetagamma"), std::vector<size_t>{5, 9});
  lines.Set(1, "a much longer line than before");
  EXPECT_EQ((Strings{"alpha", "a much longer line than before", "gamma"}), lines);
  lines.Set(1, "");
  EXPECT_EQ((Strings{"alpha", "", "gamma"}), lines);
  lines.Set(2, "g");
  EXPECT_EQ((Strings{"alpha", "", "g"}), lines);
  // A line of the store itself, whole or in part, is a valid replacement.
  lines.Set(1, lines[0]);
  lines.Set(0, lines[0].substr(2));
  EXPECT_EQ((Strings{"pha", "alpha", "g"}), lines);
}

TEST(Lines, ManyReplacementsKeepTheTextWithinTwiceTheLines) {
  Strings model = {"first line", "second", "", "fourth line of text"};
  Lines lines(model);
  for (int i = 0; i < 5000; ++i) {
    const size_t at = static_cast<size_t>(i) % model.size();
    if (i % 5 == 4) {
      // Repeating a line that lives in the store's own text, as a highlight of it would.
      model[at] = model[(at + 1) % model.size()];
      lines.Set(at, lines[(at + 1) % model.size()]);
    } else {
      model[at] = std::string(static_cast<size_t>(20 + i % 37), static_cast<char>('a' + i % 26));
      lines.Set(at, model[at]);
    }
    size_t live = 0;
    for (const std::string& s : model) live += s.size();
    ASSERT_LE(lines.bytes(), 2 * live) << "after replacement " << i;
  }
  EXPECT_EQ(model, lines);
}

// Lines 0 and 2 view the source; line 1 and "own" are the store's own text.
Lines Mixed(const std::string& source) {
  // A piece is an offset and a length, and this flag in the length says the offset counts in the
  // source. {8, 5 | kIn} is "three" from "one two three", while {2, 3} is "own" from "XYown".
  constexpr uint32_t kIn = Lines::kInSource;
  return Lines(std::string("XYown"),
               {{0, 4 | kIn}, {0, 2}, {8, 5 | kIn}, {2, 3}}, source);
}

TEST(Lines, ViewsSourceLinesWithoutCopyingThem) {
  const std::string source = "one two three";
  const Lines lines = Mixed(source);
  EXPECT_EQ((Strings{"one ", "XY", "three", "own"}), lines);
  EXPECT_EQ(source.data(), lines[0].data());
  EXPECT_EQ(source.data() + 8, lines.begin()[2].data());
  EXPECT_EQ(5u, lines.bytes());  // the source is not the store's
  EXPECT_THAT(lines.From(2), ElementsAre("three", "own"));

  // The same bytes at another place: the lines follow them there.
  const std::string moved = source;
  Lines copy = lines;
  copy.Rebase(moved);
  EXPECT_EQ(lines, copy);
  EXPECT_EQ(moved.data() + 8, copy[2].data());
}

TEST(Lines, ReplacingLeavesTheSourceLinesInTheSource) {
  const std::string source = "one two three";
  Lines set = Mixed(source);
  set.Set(0, "first");
  set.Set(2, set[2].substr(1));  // a view of the source itself
  EXPECT_EQ((Strings{"first", "XY", "hree", "own"}), set);
  // Replacing source lines frees nothing of the store's, so nothing is counted dead: many of
  // them keep the text within twice the lines all the same.
  for (int i = 0; i < 200; ++i) set.Set(static_cast<size_t>(i % 4), std::string(10, 'a' + i % 26));
  // The four lines end at 10 bytes each, 40 in all.
  EXPECT_LE(set.bytes(), 2u * 40u);

  Lines replaced = Mixed(source);
  const std::vector<size_t> at = {1, 2};
  const Strings with = {"xy", "THREE"};
  replaced.Replace(at, with);
  EXPECT_EQ((Strings{"one ", "xy", "THREE", "own"}), replaced);
  EXPECT_EQ(source.data(), replaced[0].data());
  // That is 2 + 5 + 3 bytes: Replace drops the old "XY" at once, where Set may hold dead text up
  // to the bound above.
  EXPECT_EQ(10u, replaced.bytes());  // "xy", "THREE" and "own", and nothing of the old text
}

TEST(Lines, AssigningFreesTheTextThatWasHeld) {
  // A string assigned a short one (or moved onto by one) keeps its own buffer; display lines
  // replaced by a page's fresh, short wrap must not.
  const Strings big(1000, std::string(1000, 'x'));
  const Lines small(Strings{"a", "b"});
  Lines moved(big), copied(big), emptied(big);
  const size_t whole = moved.footprint();
  ASSERT_GT(whole, 1000000u);
  moved = Lines(small);
  copied = small;
  emptied = Lines();
  EXPECT_EQ(small, moved);
  EXPECT_EQ(small, copied);
  EXPECT_TRUE(emptied.empty());
  for (const Lines* l : {&moved, &copied, &emptied}) EXPECT_LT(l->footprint(), 1000u);
}

}  // namespace

/*
 * Checks how a page's raw content becomes the lines shown on screen: breaking at a column count,
 * dropping or spelling out control characters, and marking search matches. The usual path is a
 * page built from a string, then WrapContent, then a search term set on the page and FindText,
 * after which the lines and the matched line numbers are compared. That order matters, because a
 * search works on the wrapped lines. A later WrapContent marks the matches again by itself.
 * Further tests hold a page to keeping unchanged lines inside its own content, also after copies
 * and moves.
 */
#include "page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

// Selects the URL that TextPage gives a page. The same bytes wrap differently by kind: a menu
// indents a continued line, and a local file shows ESC as the text \033 where gopher text drops
// the sequence or keeps it as a colour.
enum Kind { kText, kMenu, kLocal };

// kLocal gives the scheme "local" with an empty MIME type; the other kinds are gopher, with "1"
// for a menu and "0" for text. The page comes back unwrapped, so a caller must run WrapContent
// before it reads lines or searches.
Page TextPage(std::string content, Kind kind = kText) {
  Url u;
  u.Scheme = kind == kLocal ? "local" : "gopher";
  u.Mime = kind == kMenu ? "1" : kind == kText ? "0" : "";
  return MakePage(u, std::move(content), {});
}

// Repeats whole strings, so a multi-byte character or an escape sequence stays intact, which the
// fill constructor of std::string cannot do. A count of zero or less gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Thirty one-column letters, none repeated, so a letter lost or doubled at a break shows. At width
// 10 a line takes 11 of them and the pieces are 11, 11 and 8 long; at width 20 they are 21 and 9.
const std::string kThirty = "abcdefghijklmnopqrstuvwxyzABCD";

// A new page carries a wrap width of 40 although it has no lines yet, so the width alone does not
// tell whether a page has been wrapped.
TEST(MakePage, StartsUnwrappedAtWidthForty) {
  Url u;
  u.Full = "gopher://example.org:70/1/";
  const Page pg = MakePage(u, "body", {"gopher://a", "gopher://b"});
  EXPECT_EQ("body", pg.RawContent);
  EXPECT_EQ(pg.Links, (std::vector<std::string>{"gopher://a", "gopher://b"}));
  EXPECT_EQ("gopher://example.org:70/1/", pg.Location.Full);
  EXPECT_TRUE(pg.WrappedContent.empty());
  EXPECT_EQ(0, pg.ScrollPosition);
  EXPECT_TRUE(pg.FoundLinkLines.empty());
  EXPECT_EQ("", pg.SearchTerm);
  EXPECT_EQ(0, pg.SearchIndex);
  EXPECT_EQ("", pg.FileType);
  EXPECT_EQ(40, pg.WrapWidth);
  EXPECT_FALSE(pg.Color);
}

// Each row wraps a fresh page once, so no row depends on another. Bytes that would steer the
// terminal must come out dropped or spelled as visible text such as %1F; colour sequences in
// gopher text stay only when color is set.
TEST(WrapContent, FollowsTheCharacterRules) {
  struct Case {
    const char* name;
    // Not a char pointer, because the NUL row has a zero byte in the middle and needs its length
    // of 3 given.
    std::string in;
    int width;
    bool color;
    // Never an empty list: empty content still wraps to one empty line, and a trailing LF adds an
    // empty line after the last text.
    std::vector<std::string> want;
    // Last and defaulted, so that only menu and local rows have to name it.
    Kind kind = kText;
  };
  // One stands for each bad byte, not for each bad run: the cut-off pair \342\202 at the end of
  // the "invalid bytes" row becomes two.
  const std::string U = "\xEF\xBF\xBD";  // U+FFFD
  // The rows sit on both sides of each limit. An overlong colour has 2 + 62 + 1 = 65 bytes and
  // goes, while the one with 61 digits has 64 and stays. Ten two-column skin tones after "a" at
  // width 5 (six columns) split 2, 3, 3, 2, since a third on the first line would need seven
  // columns. Literals such as "\xC2\x9D" "0;t" are split because a hex escape would otherwise take
  // the 0 as another digit.
  const Case cases[] = {
      // A line holds width + 1 columns.
      {"thirty letters", kThirty, 10, false, {"abcdefghijk", "lmnopqrstuv", "wxyzABCD"}},
      {"exactly width plus one", "abcdefghijk", 10, false, {"abcdefghijk"}},
      {"plain text continues flush", kThirty, 20, false, {"abcdefghijklmnopqrstu", "vwxyzABCD"}},
      {"menu indent", kThirty, 20, false, {"abcdefghijklmnopqrstu", "           vwxyzABCD"}, kMenu},
      {"menu tab break has no indent", "abcdefg\tXY", 10, false, {"abcdefg", "XY"}, kMenu},
      {"tab at column 3", "abc\tX", 10, false, {"abc    X"}},
      {"tab at column 6 ends the line", "abcdef\tX", 10, false, {"abcdef", "X"}},
      {"CR LF", "ab\r\ncd", 80, false, {"ab", "cd"}},
      {"BEL BS VT FF vanish", "a\ab\bc\vd\fe", 80, false, {"abcde"}},
      {"trailing LF", "ab\n", 80, false, {"ab", ""}},
      {"empty", "", 80, false, {""}},
      {"accented letters count one column", "\u00e9\u00e9\u00e9", 1, false, {"\u00e9\u00e9", "\u00e9"}},
      // Wide characters take two columns and never straddle the edge; marks take none.
      {"CJK by display width", "\u65e5\u672c\u8a9e\u306e\u6587", 5, false,
       {"\u65e5\u672c\u8a9e", "\u306e\u6587"}},
      {"wide character at the edge", "ab\u65e5", 1, false, {"ab", "\u65e5"}},
      {"emoji", "\U0001F600\U0001F600x", 3, false, {"\U0001F600\U0001F600", "x"}},
      {"combining marks", "e\u0301e\u0301e\u0301", 1, false, {"e\u0301e\u0301", "e\u0301"}},
      // Piles that only make frames huge are cut: eight marks on a character, eight colour
      // sequences between two characters, 64 bytes in one.
      {"marks past eight", "e" + Repeat("\u0301", 10) + "x" + Repeat("\u0301", 9), 80, false,
       {"e" + Repeat("\u0301", 8) + "x" + Repeat("\u0301", 8)}},
      {"colours past eight", Repeat("\033[1m", 10) + "X" + Repeat("\033[2m", 9), 80, true,
       {Repeat("\033[1m", 8) + "X" + Repeat("\033[2m", 8)}},
      {"overlong colour", "\033[" + std::string(62, '1') + "mX\033[" + std::string(61, '1') + "m",
       80, true, {"X\033[" + std::string(61, '1') + "m"}},
      {"invalid bytes", "a\377b\342\202", 80, false, {"a" + U + "b" + U + U}},
      {"replacements count one column", "\xFF\xFF\xFF", 1, false, {U + U, U}},
      // Escape sequences.
      {"SGR without colour", "\033[1mX\033[0m", 80, false, {"X"}},
      {"SGR with colour", "\033[1mX\033[0m", 80, true, {"\033[1mX\033[0m"}},
      {"colon SGR with colour", "\033[38:5:1mX", 80, true, {"\033[38:5:1mX"}},
      {"empty SGR with colour", "\033[mX", 80, true, {"\033[mX"}},
      {"erase without colour", "\033[2JX", 80, false, {"X"}},
      {"erase with colour", "\033[2JX", 80, true, {"X"}},
      {"cursor hide with colour", "\033[?25lX", 80, true, {"X"}},
      {"private mode ending in m", "\033[?25mX", 80, true, {"X"}},
      // Control strings (titles, hyperlinks, pictures) go whole, up to their terminator.
      {"OSC title to BEL", "Title attempt: \033]0;pwned\a after", 80, false,
       {"Title attempt:  after"}},
      {"OSC hyperlink to ST", "a\033]8;;http://x/\033\\link\033]8;;\033\\b", 80, true,
       {"alinkb"}},
      {"DCS picture", "a\033Pq#0;2;0;0;0#0~~-~~\033\\b", 80, true, {"ab"}},
      {"APC, PM and SOS", "\033_Gf=1\033\\a\033^pm\a b\033Xsos\033\\c", 80, false, {"a bc"}},
      {"line feed inside is swallowed", "\033]0;a\nb\aX", 80, false, {"X"}},
      {"another ESC ends it and is read", "\033]0;t\033[1mX", 80, true, {"\033[1mX"}},
      {"CAN cancels it", "\033]0;t\x18X", 80, false, {"X"}},
      {"8-bit OSC to 8-bit ST", "a\xC2\x9D" "0;t\xC2\x9CX", 80, false, {"aX"}},
      {"8-bit DCS to BEL", "\xC2\x90q\aX", 80, false, {"X"}},
      {"unterminated loses its introducer", "\033]0;mX", 80, true, {"0;mX"}},
      {"terminator past the bound", "\033]" + std::string(70000, 't') + "\aX", 80000, false,
       {std::string(70000, 't') + "X"}},
      {"local file shows it", "\033]0;t\a", 80, false, {"\\033]0;t"}, kLocal},
      {"8-bit OSC in a local file", "\xC2\x9D" "0;t", 80, false, {"%9D0;t"}, kLocal},
      {"ESC m", "\033mX", 80, true, {"X"}},
      {"LF swallowed by sequence", "\033[1\nmX", 80, false, {"X"}},
      {"LF in sequence spoils SGR", "\033[1\nmX", 80, true, {"X"}},
      {"unclosed sequence", "X\033[12", 80, true, {"X"}},
      {"sequence takes no columns", "\033[1mabc\033[0m", 1, true, {"\033[1mab", "c\033[0m"}},
      // Local files show ESC instead of obeying it.
      {"local ESC", "\033[1mX", 80, true, {"\\033[1mX"}, kLocal},
      {"local ESC breaks first", "abcdef\033", 10, false, {"abcdef", "\\033"}, kLocal},
      {"local ESC fits", "abcde\033", 10, false, {"abcde\\033"}, kLocal},
      // Other controls are shown inert.
      {"NUL", std::string("a\0b", 3), 80, false, {"a%00b"}},
      {"unit separator", "\x1F", 80, false, {"%1F"}},
      {"DEL", "\x7F", 80, false, {"%7F"}},
      {"C1 CSI", "\302\2332J", 80, true, {"%9B2J"}},
      {"C1 in local file", "\xC2\x80", 80, false, {"%80"}, kLocal},
      {"inert form wraps per character", "ab\x01", 2, false, {"ab%", "01"}},
      // Bidirectional formatting would reorder the text around it.
      {"right-to-left override", "a\u202Ebc", 80, false, {"a%E2%80%AEbc"}},
      {"isolates and embeddings", "\u2066x\u2069\u202Ay\u202C", 80, false,
       {"%E2%81%A6x%E2%81%A9%E2%80%AAy%E2%80%AC"}},
      // A cluster is never split: it goes to the next line whole.
      {"emoji joined by ZWJ", "abc\U0001F468\u200D\U0001F469\u200D\U0001F467", 5, false,
       {"abc", "\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
      {"flag", "abcde\U0001F1EB\U0001F1F7", 5, false, {"abcde", "\U0001F1EB\U0001F1F7"}},
      {"skin tone", "abcd\U0001F44B\U0001F3FD", 5, false, {"abcd", "\U0001F44B\U0001F3FD"}},
      {"keycap on an ASCII digit", "abcde1\uFE0F\u20E3", 5, false, {"abcde", "1\uFE0F\u20E3"}},
      {"emoji presentation takes two", "abcd\u2764\uFE0Fx", 5, false, {"abcd\u2764\uFE0F", "x"}},
      {"letter and mark on the next line", "abcdefe\u0301", 5, false, {"abcdef", "e\u0301"}},
      {"a cluster wider than a line breaks at the edge", "a" + Repeat("\U0001F3FB", 10), 5,
       false,
       {"a" + Repeat("\U0001F3FB", 2), Repeat("\U0001F3FB", 3), Repeat("\U0001F3FB", 3),
        Repeat("\U0001F3FB", 2)}},
  };
  for (const Case& c : cases) {
    // Puts the row's name into a failure message, as the expectations below are the same lines for
    // every row.
    SCOPED_TRACE(c.name);
    Page pg = TextPage(c.in, c.kind);
    pg.WrapContent(c.width, c.color);
    EXPECT_EQ(c.want, pg.WrappedContent);
    // The wrap must record the width and colour it was made for: Pages::Render relies on the page
    // knowing its look to decide whether to wrap again.
    EXPECT_EQ(c.width, pg.WrapWidth);
    EXPECT_EQ(c.color, pg.Color);
  }
}

// However many introducers wait for one far terminator, each byte is looked at a bounded number
// of times.
TEST(WrapContent, ControlStringsAreFoundInLinearTime) {
  // Half a million two-byte introducers make a million bytes before the one BEL. Searching to the
  // end anew from each would look at about 250 billion bytes, which would show as a very long run.
  std::string in;
  for (int i = 0; i < 500000; ++i) in += "\xC2\x9D";
  Page pg = TextPage(in + "\aX");
  pg.WrapContent(80, false);
  EXPECT_EQ(std::vector<std::string>{"X"}, pg.WrappedContent);
}

// The rule is 2 * (width - 5), capped: 45 gives 80, 154 gives 298, and 155 is the first width to
// reach 300. Width 200 would give 390 without the cap.
TEST(ImageDotWidth, IsTwiceWidthLessFiveAtMostThreeHundred) {
  EXPECT_EQ(300, ImageDotWidth(200));
  EXPECT_EQ(80, ImageDotWidth(45));
  EXPECT_EQ(300, ImageDotWidth(155));
  EXPECT_EQ(298, ImageDotWidth(154));
}

TEST(WrapContent, ImagePageShowsRendererLinesWithoutHighlight) {
  Page pg = TextPage("not a picture");
  pg.FileType = "image";
  // The term occurs in the first line of the failure text, so a highlight would be visible if
  // image pages were searched during the wrap.
  pg.SearchTerm = "image";
  pg.WrapContent(200, true);
  EXPECT_THAT(pg.WrappedContent,
              ElementsAre("Unable to render image.", "Please download using:", "", "   :w ."));
  EXPECT_EQ(200, pg.WrapWidth);
  EXPECT_TRUE(pg.Color);
}

TEST(WrapContent, PlainLinesAreNotCopiedAndGoWhereThePageGoes) {
  // A megabyte of plain lines takes about its line table beside the content; lines changed by
  // the wrap (a tab, a control character, a colour sequence dropped) are the page's own.
  std::string text;
  // Each line is 8 * 12 = 96 columns, and width 79 holds 80, so it wraps into two pieces and the
  // 10000 lines become 20000.
  for (int i = 0; i < 10000; ++i) text += Repeat("plain words ", 8) + "\n";
  text += "tab\there\x01\033[1mbold\033[0m\n";
  Page big = TextPage(text);
  big.WrapContent(79, false);
  // Equal addresses, not just equal text: the first line is a view into RawContent.
  EXPECT_EQ(big.RawContent.data(), big.WrappedContent[0].data());
  // With over 20000 lines, a limit of 1000 leaves no room for copies of the plain ones; only the
  // text of changed lines may count here.
  EXPECT_LT(big.WrappedContent.bytes(), 1000u);
  // The content itself is about 970000 bytes, so the line table and everything else get a quarter
  // of that, roughly 12 bytes a line.
  EXPECT_LT(big.Footprint(), text.size() + text.size() / 4);
  // The text ends in LF, so the last line is empty and the changed line is the one before it.
  EXPECT_EQ("tab    here%01bold", big.WrappedContent[big.WrappedContent.size() - 2]);

  // Short contents live inside the page object itself, so moving the page moves them too.
  for (const std::string& content : {std::string("short\nlines"), text}) {
    SCOPED_TRACE(content.size());
    Page pg = TextPage(content);
    pg.WrapContent(10, false);
    // Taken as strings of their own before the move, since the page's lines may point into content
    // that is about to change hands.
    const std::vector<std::string> want(pg.WrappedContent.begin(), pg.WrappedContent.end());
    Page copied(pg);
    Page moved(std::move(pg));
    EXPECT_EQ(want, moved.WrappedContent);
    EXPECT_EQ(want, copied.WrappedContent);
    Page assigned = TextPage("other");
    assigned = copied;
    // Overwrites the source after the assignment: if the lines of assigned still pointed into
    // copied, the next check would read the wrong text.
    copied = TextPage("gone");
    EXPECT_EQ(want, assigned.WrappedContent);
    Page taken;
    taken = std::move(moved);
    EXPECT_EQ(want, taken.WrappedContent);
  }
}

// SGR 7 turns reverse video on and 27 turns it off. In the inverse theme the text around a match
// is already reversed, so the match stands out by switching it off and then on again.
TEST(HighlightForm, DependsOnTheme) {
  EXPECT_EQ("\033[7mterm\033[27m", HighlightForm("term", "normal"));
  EXPECT_EQ("\033[7mterm\033[27m", HighlightForm("term", "color"));
  EXPECT_EQ("\033[27mterm\033[7m", HighlightForm("term", "inverse"));
}

class FindTextTest : public ::testing::Test {
 protected:
  FindTextTest() : pg_(TextPage("one two one\nnothing\nand one more")) {
    // Width 80 splits none of the lines, so their numbers match the source.
    pg_.WrapContent(80, false);
  }
  Page pg_;
};

TEST_F(FindTextTest, HighlightsEveryOccurrenceAndRecordsLines) {
  pg_.SearchTerm = "one";
  // Starts off zero so that the reset by FindText can be seen.
  pg_.SearchIndex = 1;
  pg_.FindText("normal");
  EXPECT_THAT(pg_.FoundLinkLines, ElementsAre(0, 2));
  EXPECT_EQ(0, pg_.SearchIndex);
  EXPECT_THAT(pg_.WrappedContent, ElementsAre("\033[7mone\033[27m two \033[7mone\033[27m",
                                              "nothing", "and \033[7mone\033[27m more"));
}

TEST_F(FindTextTest, IsCaseSensitive) {
  pg_.SearchTerm = "One";
  pg_.FindText("normal");
  EXPECT_TRUE(pg_.FoundLinkLines.empty());
  EXPECT_THAT(pg_.WrappedContent, ElementsAre("one two one", "nothing", "and one more"));
}

TEST_F(FindTextTest, InverseThemeSwitchesReverseOff) {
  pg_.SearchTerm = "two";
  pg_.FindText("inverse");
  EXPECT_EQ("one \033[27mtwo\033[7m one", pg_.WrappedContent[0]);
}

// An empty term is not a match at every position; it leaves no matched lines and puts the index
// back to 0.
TEST_F(FindTextTest, EmptyTermClearsMatches) {
  pg_.SearchTerm = "one";
  pg_.FindText("normal");
  pg_.SearchTerm = "";
  pg_.SearchIndex = 1;
  pg_.FindText("normal");
  EXPECT_TRUE(pg_.FoundLinkLines.empty());
  EXPECT_EQ(0, pg_.SearchIndex);
}

// The old marks must be gone before the new search, or "two" would stand among leftover sequences
// and "7m" would match inside them.
TEST_F(FindTextTest, ANewTermReplacesTheOldHighlight) {
  pg_.SearchTerm = "one";
  pg_.FindText("normal");
  pg_.SearchTerm = "two";
  pg_.FindText("normal");
  EXPECT_EQ("one \033[7mtwo\033[27m one", pg_.WrappedContent[0]);
  // Searching for a piece of the highlight itself finds nothing.
  pg_.SearchTerm = "7m";
  pg_.FindText("normal");
  EXPECT_TRUE(pg_.FoundLinkLines.empty());
  EXPECT_EQ("one two one", pg_.WrappedContent[0]);
}

TEST_F(FindTextTest, MatchesFollowARewrapAndTheCurrentOneStays) {
  pg_.SearchTerm = "one";
  pg_.FindText("normal");
  pg_.SearchIndex = 1;  // "and one more"
  pg_.WrapContent(7, false);
  EXPECT_THAT(pg_.WrappedContent,
              ElementsAre("\033[7mone\033[27m two ", "\033[7mone\033[27m", "nothing",
                          "and \033[7mone\033[27m ", "more"));
  EXPECT_THAT(pg_.FoundLinkLines, ElementsAre(0, 1, 3));
  EXPECT_EQ(2, pg_.SearchIndex);
  pg_.WrapContent(80, false);
  EXPECT_THAT(pg_.FoundLinkLines, ElementsAre(0, 2));
  EXPECT_EQ(1, pg_.SearchIndex);
}

TEST(FindText, SearchesOnlyTheVisibleText) {
  struct Case {
    const char* name;
    // An empty want means that nothing matches and the line stays as it was.
    std::string line, term, want;
  };
  const Case cases[] = {
      {"the number inside a colour", "\033[31mred\033[0m 31", "31",
       "\033[31mred\033[0m \033[7m31\033[27m"},
      {"only inside a colour", "\033[31mred\033[0m", "31", ""},
      {"the letter of a sequence", "\033[1mbold\033[0m", "m", ""},
      {"across a colour change", "ab\033[1mc", "abc", "\033[7mab\033[1mc\033[27m"},
      // A term that is not whole UTF-8 matches no part of a character, so no highlight splits
      // one; whole characters around such a part still match.
      {"a byte inside a character", "\xEF\x81\x81", "\x81", ""},
      {"a character cut short", "caf\xC3\xA9", "caf\xC3", ""},
      {"the end of a character", "caf\xC3\xA9", "\xA9", ""},
      {"a whole character", "x\xC3\xA9x\xC3\xA9", "\xC3\xA9",
       "x\033[7m\xC3\xA9\033[27mx\033[7m\xC3\xA9\033[27m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page pg = TextPage(c.line);
    // Colour has to be on, or the wrap would drop the sequences and leave nothing for the search
    // to skip.
    pg.WrapContent(80, true);
    pg.SearchTerm = c.term;
    pg.FindText("normal");
    if (c.want.empty()) {
      EXPECT_TRUE(pg.FoundLinkLines.empty());
      EXPECT_EQ(c.line, pg.WrappedContent[0]);
    } else {
      EXPECT_THAT(pg.FoundLinkLines, ElementsAre(0));
      EXPECT_EQ(c.want, pg.WrappedContent[0]);
    }
  }
}

// The same term is searched where one line in twenty matches and where all do, and at the last
// line with text; marks and line numbers must follow the same rules in each.
TEST(FindText, HighlightsAlikeWhetherFewOrMostLinesMatch) {
  const std::string cat = "\033[7mcat\033[27m";
  std::vector<std::string> one(20, "nothing here");
  one[7] = "a cat sat";
  std::vector<std::string> one_want = one;
  one_want[7] = "a " + cat + " sat";
  std::vector<std::string> last(20, "nothing here");
  last.back() = "cat";
  last.push_back("");
  std::vector<std::string> last_want = last;
  last_want[19] = cat;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> want;
    std::vector<int> found;
  };
  const Case cases[] = {
      {"one line of twenty", one, one_want, {7}},
      {"every line, twice",
       std::vector<std::string>(20, "cat and cat"),
       std::vector<std::string>(20, cat + " and " + cat),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"the last line before an empty one", last, last_want, {19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    // Puts LF between lines and none after the last. The separator depends on text being
    // non-empty, so a list must not begin with an empty line.
    for (const std::string& line : c.lines) text += (text.empty() ? "" : "\n") + line;
    Page pg = TextPage(text);
    pg.WrapContent(80, false);
    // Stops here if the wrap changed the lines, since the matched line numbers would then mean
    // something else.
    ASSERT_EQ(c.lines, pg.WrappedContent);
    pg.SearchTerm = "cat";
    pg.FindText("normal");
    EXPECT_EQ(c.want, pg.WrappedContent);
    EXPECT_EQ(c.found, pg.FoundLinkLines);
  }
  // A later term replaces the earlier one's highlight.
  Page pg = TextPage("nothing here\na cat sat\n" + std::string(400, 'x') + "\nsat");
  pg.WrapContent(500, false);
  pg.SearchTerm = "cat";
  pg.FindText("normal");
  pg.SearchTerm = "sat";
  // Term and theme change together: the marks of "cat" in the normal form must go even though the
  // new ones are inverse.
  pg.FindText("inverse");
  const std::string sat = "\033[27msat\033[7m";
  EXPECT_THAT(pg.WrappedContent,
              ElementsAre("nothing here", "a cat " + sat, std::string(400, 'x'), sat));
  EXPECT_THAT(pg.FoundLinkLines, ElementsAre(1, 3));
}

// After a match the search goes on behind it, not one letter further: "aaa" gives one match and a
// leftover "a", and "aaaa" gives two side by side. Called without FindText, it still fills in the
// matched lines.
TEST(HighlightFoundText, ReplacesNonOverlappingLeftToRight) {
  Page pg = TextPage("aaa\naaaa");
  pg.WrapContent(80, false);
  pg.SearchTerm = "aa";
  pg.HighlightFoundText("normal");
  EXPECT_THAT(pg.WrappedContent,
              ElementsAre("\033[7maa\033[27ma", "\033[7maa\033[27m\033[7maa\033[27m"));
  EXPECT_THAT(pg.FoundLinkLines, ElementsAre(0, 1));
}

}  // namespace

/*
 * Checks the scanner with tokens written as "kind:text", so that a whole line's result compares as
 * one list. A table covers splitting, UTF-8 and NUL; the next test goes through the action words
 * and the single ASCII characters from 33 to 126. The last two look at the typed text and at calls
 * past the end.
 */
#include "cmdparse/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace cmdparse {
namespace {

// Every token up to and including the first TokEnd, as "kind:text".
std::vector<std::string> scanAll(std::string_view line) {
  scanner s(line);
  std::vector<std::string> out;
  // The bound makes a scanner that never reports the end fail the comparison instead of looping
  // forever.
  for (int i = 0; i < 100; ++i) {
    const Token t = s.scan();
    out.push_back(std::to_string(t.kind) + ":" + t.val);
    if (t.kind == TokEnd) break;
  }
  return out;
}

TEST(Scanner, SplitsLineIntoTokens) {
  struct Case {
    std::string_view line;
    std::vector<std::string> want;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of lines that hold a NUL; a plain literal would stop
  // there, and "12\0 3" would pass without testing what follows. The unfinished sequence e2 82
  // gives two replacement characters, one for each byte.
  const Case cases[] = {
      {"", {"3:"}},
      {"gopher://host/1/", {"0:gopher://host/1/"}},
      {"3x", {"2:3", "0:x"}},  // a number ends at the first non-digit
      {"x3", {"0:x3"}},        // digits are word characters
      {"-5", {"0:-5"}},        // so is the minus sign
      {"007", {"2:007"}},      // digits kept as typed
      {"1.5", {"2:1", "0:.5"}},
      {"set Theme", {"1:SET", "4: ", "0:Theme"}},
      {"x \t\n y", {"0:x", "4: \t\n ", "0:y"}},
      {"x\ry", {"0:x", "5:\r", "0:y"}},  // a carriage return is no white space
      {"\x1b", {"5:\x1b"}},
      // Code points from 128 up are word characters, in any language.
      {"caf\xc3\xa9!", {"0:caf\xc3\xa9!"}},
      {"search \xe6\x97\xa5\xe6\x9c\xac", {"1:SEARCH", "4: ", "0:\xe6\x97\xa5\xe6\x9c\xac"}},
      {"\xc3\xa9t\xc3\xa9 2", {"0:\xc3\xa9t\xc3\xa9", "4: ", "2:2"}},
      {"a\xffz", {"0:a\xef\xbf\xbdz"}},  // an invalid byte reads as U+FFFD
      {"\xe2\x82", {"0:\xef\xbf\xbd\xef\xbf\xbd"}},
      {"12\0 3"sv, {"2:12", "3:"}},  // a NUL ends the input, also right after a number
      {"ab\0cd"sv, {"0:ab", "3:"}},
      {"  \0x"sv, {"4:  ", "3:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
    std::vector<std::string> want = c.want;
    // Rows leave the end token out unless the line is empty or cut by a NUL, so it is added here.
    if (want.back() != "3:") want.push_back("3:");
    EXPECT_EQ(want, scanAll(c.line));
  }
}

TEST(Scanner, KnowsExactlyTheActionWords) {
  const std::vector<std::string> words = {"ADD",    "BOOKMARKS", "CHECK", "DELETE",
                                          "HELP",   "HOME",      "PURGE", "QUIT",
                                          "RELOAD", "SEARCH",    "SET",   "WRITE"};
  for (const std::string& w : words) {
    std::string lower;
    for (char ch : w) lower.push_back(static_cast<char>(ch - 'A' + 'a'));
    EXPECT_EQ((std::vector<std::string>{"1:" + w, "3:"}), scanAll(lower));
    // One more letter makes it an ordinary word with its case kept: "quits" is text.
    EXPECT_EQ((std::vector<std::string>{"0:" + lower + "s", "3:"}), scanAll(lower + "s"));
  }
  // One character for each action but SEARCH, which has no short form; "?" stands for HELP.
  const std::string shortForms = "?ABCDHPQRSW";
  // The last increment gives 127, which still fits a signed char, so the loop ends.
  for (char ch = 33; ch <= 126; ++ch) {
    const std::string one(1, ch);
    const bool upper = ch >= 'A' && ch <= 'Z', lower = ch >= 'a' && ch <= 'z';
    const char up = lower ? static_cast<char>(ch - 'a' + 'A') : ch;
    std::string want;
    // Looked up in upper case, so "q" and "Q" both expect "1:Q".
    if (shortForms.find(up) != std::string::npos) {
      want = "1:" + std::string(1, up);
    } else if (ch >= '0' && ch <= '9') {
      want = "2:" + one;
    } else {
      want = "0:" + one;
    }
    SCOPED_TRACE(one + (upper || lower ? " (letter)" : ""));
    EXPECT_EQ((std::vector<std::string>{want, "3:"}), scanAll(one));
  }
  // Prefixes, a plural, a doubled letter and a short form with letters after it: a word must match
  // as a whole.
  for (std::string_view w : {"SEA", "BOOKMARK", "ADDS", "QQ", "?help"}) {
    EXPECT_EQ((std::vector<std::string>{"0:" + std::string(w), "3:"}), scanAll(w));
  }
}

TEST(Scanner, KeepsTheTextAsTyped) {
  // Only the action word differs between the two texts, HOME against Home.
  scanner s("Home\t12 caf\xc3\xa9 \r");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"HOME", "Home"}, {"\t", "\t"}, {"12", "12"}, {" ", " "}, {"caf\xc3\xa9", "caf\xc3\xa9"},
      {" ", " "},       {"\r", "\r"}, {"", ""}};
  for (const auto& [val, typed] : want) {
    const Token t = s.scan();
    EXPECT_EQ(val, t.val);
    EXPECT_EQ(typed, t.typed);
  }
}

TEST(Scanner, EndOfInputRepeats) {
  scanner s("x");
  EXPECT_EQ(TokText, s.scan().kind);
  for (int i = 0; i < 3; ++i) {
    const Token t = s.scan();
    EXPECT_EQ(TokEnd, t.kind);
    EXPECT_EQ("", t.val);
  }
}

}  // namespace
}  // namespace cmdparse

/*
 * Runs the scanner over short texts and compares its tokens with the expected ones. The first test
 * checks whole token lists of readable text, the second only the last token of unreadable text,
 * and the third where scanning goes on after an error. The first two go through scanAll; the third
 * calls scan itself, since scanAll stops at the first error.
 */
#include "config/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace config {
namespace {

// Every token up to and including the first TokEnd or TokError, as "kind:text".
std::vector<std::string> scanAll(std::string_view text) {
  scanner s(text);
  std::vector<std::string> out;
  // The bound keeps a scanner that never reaches an end from hanging the test; the texts here need
  // far fewer tokens.
  for (int i = 0; i < 100; ++i) {
    const Token t = s.scan();
    out.push_back(std::to_string(t.kind) + ":" + t.val);
    if (t.kind == TokEnd || t.kind == TokError) break;
  }
  return out;
}

// Blanks are dropped before a key but kept inside keys and values, so "  theme = inverse" gives
// "1:theme " and "2: inverse"; trimming is left to the parser.
TEST(Scanner, SplitsTextIntoTokens) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  using namespace std::string_view_literals;
  const std::string end = "3:Reached end of feed", nl = "4:New line";
  const Case cases[] = {
      {"", {end}},
      {"\n[SETTINGS]\n", {nl, "0:SETTINGS", nl, end}},
      {"[ settings ]", {"0: settings ", end}},
      {"[=x]", {"0:=x", end}},
      {"[\xc3\xa9]", {"0:\xc3\xa9", end}},
      {"  theme = inverse\n", {"1:theme ", "2: inverse", nl, end}},
      {"a=b=c", {"1:a", "2:b=c", end}},
      {"title=", {"1:title", "2:", end}},
      {"=x\n", {"2:x", nl, end}},
      {"k=v\r\n", {"1:k", "2:v\r", nl, end}},
      {"k\t=\t\xc3\xa9\n", {"1:k\t", "2:\t\xc3\xa9", nl, end}},
      {"caf\xc3\xa9=1", {"1:caf\xc3\xa9", "2:1", end}},
      {"k=a\0b\n"sv, {"1:k", "2:a", end}},  // a NUL ends the file
      {"\t \n", {nl, end}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(c.want, scanAll(c.text));
  }
}

TEST(Scanner, ReportsWhatCannotBeRead) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"\r\n", "Error on character '\\r'"},
      {"[S]\r\n", "Error on character '\\r'"},
      {"]", "Error on character ']'"},
      {"\x01", "Error on character '\\x01'"},
      {"\x7f", "Error on character '\\x7f'"},
      {"\xc3\xa9=x", "Error on character '\xc3\xa9'"},
      {"\xff", "Error on character '\xef\xbf\xbd'"},  // an invalid byte reads as U+FFFD
      {"[]\n", "No closing brace for section before newline"},
      {"[a\n]", "No closing brace for section before newline"},
      {"[a=b]", "Illegal character"},
      {"[a[b]", "Second left brace encountered before closing right brace in section"},
      {"[", "Reached end of feed without closing section"},
      {"[abc", "Reached end of feed without closing section"},
      {"# note\n", "No value assigned to key"},
      {"a[b]=c", "Illegal brace character in key"},
      {"a]=c", "Illegal brace character in key"},
      {"abc", "Reached end of feed without assigning value to key"},
      {"k=a[b", "Illegal brace character in key"},
      {"k=a]b\n", "Illegal brace character in key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const std::vector<std::string> got = scanAll(c.text);
    // Good tokens may come before the error: "[S]\r\n" gives "0:S" first, then fails on the
    // carriage return. So only the last entry is compared.
    EXPECT_EQ("5:" + std::string(c.want), got.back());
  }
}

TEST(Scanner, ResumesOnTheLineFeedAfterAnError) {
  // Skipping to the end of a bad line keeps its line feed, and a missing "]" leaves it too.
  for (std::string_view text : {"[a[b]]\nk=v", "a[=b\nk=v", "=[\nk=v", "[ab\nk=v"}) {
    SCOPED_TRACE(text);
    scanner s(text);
    // In "a[=b" the "[" ends the key with an error and "=b" is skipped, so no value token comes
    // between the error and the line end.
    EXPECT_EQ(TokError, s.scan().kind);
    EXPECT_EQ(TokNewline, s.scan().kind);
    EXPECT_EQ(TokKey, s.scan().kind);
  }
}

}  // namespace
}  // namespace config

/*
 * Runs whole lines through NewParser and Parse and compares either the Command, field by field, or
 * the exact error text. One table holds accepted lines and another refused ones; the last test
 * checks that a parser outlives the string it was made from.
 */
#include "cmdparse/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cmdparse {
namespace {

struct Want {
  Comtype type;
  std::string action;
  std::string target;
  std::vector<std::string> value;
};

TEST(Parse, GivesTheShapeOfTheLine) {
  struct Case {
    std::string_view line;
    Want want;
  };
  using namespace std::string_view_literals;
  // Short forms stay short in Action: "q" gives Q, not QUIT, so a handler has to know both. In
  // "add 1 2x \r" the 2x becomes two values because a number ends at the first non-digit, and the
  // carriage return is accepted because kinds no longer matter after the second place.
  const Case cases[] = {
      {"gopher://localhost/1/", {AddressOnly, "", "gopher://localhost/1/", {}}},
      {"-5", {AddressOnly, "", "-5", {}}},
      {"  Gemini.Circumlunar.Space  ", {AddressOnly, "", "Gemini.Circumlunar.Space", {}}},
      {"12", {LinkOnly, "", "12", {}}},
      {"12\0 3"sv, {LinkOnly, "", "12", {}}},
      {"q", {ActionOnly, "Q", "", {}}},
      {"Q", {ActionOnly, "Q", "", {}}},
      {"quit", {ActionOnly, "QUIT", "", {}}},
      {"QuIt", {ActionOnly, "QUIT", "", {}}},
      {"?\n", {ActionOnly, "?", "", {}}},
      {"w 3", {ActionLink, "W", "3", {}}},
      {"add 3 my page", {ActionLinkValues, "ADD", "3", {"my", "page"}}},
      {"d 2 3", {ActionLinkValues, "D", "2", {"3"}}},
      {"check homeurl", {ActionValue, "CHECK", "", {"homeurl"}}},
      {"set theme inverse", {ActionValues, "SET", "", {"theme", "inverse"}}},
      // Action words among the values keep the text typed.
      {"add . a home for cats", {ActionValues, "ADD", "", {".", "a", "home", "for", "cats"}}},
      {"Add 3 My Home", {ActionLinkValues, "ADD", "3", {"My", "Home"}}},
      {"set homeurl a b c", {ActionValues, "SET", "", {"homeurl", "a", "b", "c"}}},
      {"S savelocation /home/u/my help files",
       {ActionValues, "S", "", {"savelocation", "/home/u/my", "help", "files"}}},
      {"search gopher Quit", {ActionValues, "SEARCH", "", {"gopher", "Quit"}}},
      {"search a", {ActionValue, "SEARCH", "", {"a"}}},
      {"check Home", {ActionValue, "CHECK", "", {"Home"}}},
      {"add   .   x", {ActionValues, "ADD", "", {".", "x"}}},
      {"add\t.\n\tx ", {ActionValues, "ADD", "", {".", "x"}}},
      {"add . caf\xc3\xa9", {ActionValues, "ADD", "", {".", "caf\xc3\xa9"}}},
      {"search caf\xc3\xa9 au lait", {ActionValues, "SEARCH", "", {"caf\xc3\xa9", "au", "lait"}}},
      {"\xc3\xa9t\xc3\xa9", {AddressOnly, "", "\xc3\xa9t\xc3\xa9", {}}},
      {"search \xe6\x97\xa5\xe6\x9c\xac",
       {ActionValue, "SEARCH", "", {"\xe6\x97\xa5\xe6\x9c\xac"}}},
      {"add 1 2x \r", {ActionLinkValues, "ADD", "1", {"2", "x", "\r"}}},
      {"s x\0 y"sv, {ActionValue, "S", "", {"x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
    auto got = NewParser(c.line).Parse();
    // ASSERT rather than EXPECT, because got is dereferenced below; a failure ends the whole test
    // and leaves the later rows unrun.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(c.want.type, got->Type);
    EXPECT_EQ(c.want.action, got->Action);
    EXPECT_EQ(c.want.target, got->Target);
    EXPECT_EQ(c.want.value, got->Value);
  }
}

TEST(Parse, RefusesMalformedLines) {
  struct Case {
    std::string_view line, want;
  };
  using namespace std::string_view_literals;
  // The same token can be fine in one place and refused in another: 3 is an error after 12 but a
  // link number after "add". "1.5" fails because the scanner splits it into 1 and .5. Found text
  // is escaped, and the kind in parentheses appears only where an action's value was expected.
  const Case cases[] = {
      {"12 3", R"(Found "3", expected EOF)"},
      {"1.5", R"(Found ".5", expected EOF)"},
      {"gopher://a x", R"(Found "x", expected EOF)"},
      {"x q", R"(Found "Q", expected EOF)"},
      {"x\r", R"(Found "\r", expected EOF)"},
      {"", R"(Found "", expected action, url, or link number)"},
      {"   \t ", R"(Found "", expected action, url, or link number)"},
      {"\0q"sv, R"(Found "", expected action, url, or link number)"},
      {"12 a\\\"b", R"(Found "a\\\"b", expected EOF)"},  // the word is a\"b
      {"\x1b[A", R"(Found "\x1b", expected action, url, or link number)"},
      {"set\t\x7f", R"(Found "\x7f" (5), expected value)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
    auto got = NewParser(c.line).Parse();
    // Stops here on an unexpected success, since there would be no error to read below.
    ASSERT_FALSE(got);
    EXPECT_EQ(c.want, got.error().message);
  }
}

TEST(Parse, OwnsItsLine) {
  // The lambda's string is destroyed before Parse runs, so a parser holding just a view of it
  // would read dead memory.
  Parser p = [] {
    std::string line = "add 3 my page";
    return NewParser(line);
  }();
  auto got = p.Parse();
  ASSERT_TRUE(got);
  EXPECT_EQ((std::vector<std::string>{"my", "page"}), got->Value);
}

}  // namespace
}  // namespace cmdparse

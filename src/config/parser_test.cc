/*
 * Feeds whole configuration texts to the parser and checks the pairs filed under each section, or
 * the exact message and row of the first problem. The last two tests hold the writing rules
 * against the reader: a text put into a small file must come back unchanged exactly when
 * IsWritableValue or IsWritableKey accepts it, apart from one carriage return case. A change to
 * what the reader trims or accepts therefore has to be matched in those two functions.
 */
#include "config/parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace config {
namespace {

using namespace std::string_view_literals;

// A Config flattened to one line per entry, "S key=value", "C key=value" or "B title=link", so
// that a table can state the whole expected result.
std::vector<std::string> flatten(const Config& cfg) {
  // Entries come out as settings, certs, then bookmarks, whatever the order of the sections in the
  // file, so expected lists must follow this order.
  std::vector<std::string> out;
  for (const KeyValue& kv : cfg.Settings) out.push_back("S " + kv.Key + "=" + kv.Value);
  for (const KeyValue& kv : cfg.Certs) out.push_back("C " + kv.Key + "=" + kv.Value);
  // A size mismatch is recorded as a failure here, and the loop's double bound then keeps the
  // indexing in range.
  EXPECT_EQ(cfg.Bookmarks.Titles.size(), cfg.Bookmarks.Links.size());
  for (size_t i = 0; i < cfg.Bookmarks.Titles.size() && i < cfg.Bookmarks.Links.size(); ++i) {
    out.push_back("B " + cfg.Bookmarks.Titles[i] + "=" + cfg.Bookmarks.Links[i]);
  }
  return out;
}

TEST(Parse, FilesPairsBySection) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  // Pairs before the first section or under an unknown name are parsed and then dropped. Section
  // names are not trimmed, so "[ SETTINGS ]" counts as unknown. A lone "=x" adds nothing, since
  // the parser skips a value that has no key.
  const Case cases[] = {
      {"", {}},
      {"\n[SETTINGS]\nwebmode=none\nshowimages=true\n", {"S webmode=none", "S showimages=true"}},
      {"\n[SETTINGS]\nwebmode=none\n[BOOKMARKS]\nMy page=gopher://localhost/1/\n"
       "[CERTS]\nexample.org=AB:CD|2030\n",
       {"S webmode=none", "C example.org=AB:CD|2030", "B My page=gopher://localhost/1/"}},
      {"[SETTINGS]\n  theme = inverse\n", {"S theme=inverse"}},
      {"[SETTINGS]\nhomeurl=gopher://localhost/1/a=b\n", {"S homeurl=gopher://localhost/1/a=b"}},
      {"[SETTINGS]\ntitle=\n", {"S title="}},
      {"[SETTINGS]\nk=\t\xe3\x80\x80v\xc2\xa0\n", {"S k=v"}},  // Unicode white space trimmed
      {"[settings]\nTheme=Inverse\n[Settings]\ntheme=normal\n",
       {"S Theme=Inverse", "S theme=normal"}},  // section names in any case; keys as written
      {"[SETTINGS]\nk=1\nk=2\n[BOOKMARKS]\nt=a\nt=a\n", {"S k=1", "S k=2", "B t=a", "B t=a"}},
      {"early=1\n[SETTINGS]\nk=v\n", {"S k=v"}},
      {"[OTHER]\nk=v\n[SETTINGS]\n=x\n", {}},
      {"[ SETTINGS ]\nk=v\n", {}},
      {"[=x]\nk=v\n", {}},
      {"[SETTINGS]\nk=v\r\n", {"S k=v"}},  // a carriage return at a value's end is trimmed
      {"[SETTINGS]\n\n\t\n  [CERTS]  \nh=f\n", {"C h=f"}},
      {"[SETTINGS]\nk=v\n\0[broken"sv, {"S k=v"}},  // a NUL ends the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    auto got = NewParser(c.text).Parse();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(c.want, flatten(got.value()));
  }
}

TEST(Parse, FailsWithTheRowOfTheProblem) {
  struct Case {
    std::string_view text, want;
  };
  // The row starts at 1 and grows with each line feed taken, so after a section line and three
  // pairs it is 5. The '\x03' is TokEnd's number 3 quoted as a character. A brace in a value gives
  // the "non-value" text, because parseKeyValue drops the scanner's own message.
  const Case cases[] = {
      {"[SETTINGS]\nk=v", "Expected NEWLINE, got '\\x03' on row 2"},
      {"[SETTINGS]\nk=v\0\n"sv, "Expected NEWLINE, got '\\x03' on row 2"},
      {"[SETTINGS]\n# note\n", "Error on row 2: No value assigned to key"},
      {"\n[SETTINGS]\r\nk=v\r\n", "Error on row 2: Error on character '\\r'"},
      {"[SETTINGS]\nk=v\n\r\n", "Error on row 3: Error on character '\\r'"},
      {"[]\n", "Error on row 1: No closing brace for section before newline"},
      {"[SETTINGS]\na=1\nb=2\nc=3\n[OTHER\n",
       "Error on row 5: No closing brace for section before newline"},
      {"[SETTINGS]\na=1\nb=2\nc=3\n[OTHER",
       "Error on row 5: Reached end of feed without closing section"},
      {"[BOOKMARKS]\nok=gopher://a/\nMine=gopher://host/1/[x]\n",
       "Got non-value expected VALUE on row 3"},
      {"[a=b]\n", "Error on row 1: Illegal character"},
      {"\n\n[a[b]\n",
       "Error on row 3: Second left brace encountered before closing right brace in section"},
      {"[SETTINGS]\nx[1]=2\n", "Error on row 2: Illegal brace character in key"},
      {"[SETTINGS]\n\nlast", "Error on row 3: Reached end of feed without assigning value to key"},
      {"[SETTINGS]\nk=v\n\xc3\xa9=1\n", "Error on row 3: Error on character '\xc3\xa9'"},
      {"k=v\n]\n", "Error on row 2: Error on character ']'"},  // errors count outside sections too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    auto got = NewParser(c.text).Parse();
    // The message is built only if the assertion fails, which is when there is a value to flatten.
    ASSERT_FALSE(got) << testing::PrintToString(flatten(got.value()));
    EXPECT_EQ(c.want, got.error().message);
  }
}

// The text read back as a SETTINGS value, or nothing when the file does not read.
std::optional<std::string> readBackValue(std::string_view value) {
  // A line feed in the value splits the line: "a\nb" leaves "b" as a key without "=", and the file
  // fails.
  auto cfg = NewParser("[SETTINGS]\nk=" + std::string(value) + "\n").Parse();
  if (!cfg || cfg->Settings.size() != 1) return std::nullopt;
  return cfg->Settings[0].Value;
}

// The text read back as a bookmark title, or nothing when the file does not read.
std::optional<std::string> readBackKey(std::string_view key) {
  auto cfg = NewParser("[BOOKMARKS]\n" + std::string(key) + "=x\n").Parse();
  // An empty key makes the line "=x", which parses but files no title, so the count is checked
  // too.
  if (!cfg || cfg->Bookmarks.Titles.size() != 1) return std::nullopt;
  return cfg->Bookmarks.Titles[0];
}

struct Writable {
  std::string_view text;
  bool want;
};

TEST(IsWritableValue, TrueExactlyWhenTheValueReadsBack) {
  const Writable cases[] = {
      {"", true},
      {"gopher://localhost/1/a=b", true},
      {"My page", true},
      {"caf\xc3\xa9 \xef\xbf\xbd", true},  // a real U+FFFD is fine
      {"tab\tinside", true},
      {"\x01\x7f", true},
      {"#", true},
      {" lead", false},
      {"trail ", false},
      {"x\t", false},
      {"x\xc2\xa0", false},
      {"\xe3\x80\x80x", false},
      {"a[b", false},
      {"a]b", false},
      {"a\nb", false},
      {"a\0b"sv, false},
      {"a\xff", false},
      {"\xc3", false},
      {"a\rb", false},  // reads back, but refused on purpose
      {"a\r", false},
  };
  for (const Writable& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(c.want, IsWritableValue(c.text));
    if (c.text != "a\rb") {
      // nullopt equals no text, so an unreadable file and a changed value both count as not
      // reading back. The bad byte in "a\xff" comes back as the three bytes of U+FFFD and differs.
      EXPECT_EQ(c.want, readBackValue(c.text) == c.text);
    }
  }
  // Shows that the refusal is the predicate's alone. A carriage return at the end is trimmed, so
  // "a\r" needs no exception.
  EXPECT_EQ("a\rb", readBackValue("a\rb"));
}

// A key's first byte must be 33 to 126, so "~" (126) passes and "\x7fx" (127) does not. Values
// have no such limit and may be empty.
TEST(IsWritableKey, TrueExactlyWhenTheKeyReadsBack) {
  const Writable cases[] = {
      {"My page", true},     {"~", true},
      {"#note", true},       {"a\tb", true},
      {"caf\xc3\xa9", true}, {"a-\x01", true},
      {"", false},           {" x", false},
      {"x ", false},         {"x\xe2\x80\x83", false},
      {"=x", false},         {"a=b", false},  // reads back as "a"
      {"[x", false},         {"]x", false},
      {"a]b", false},        {"\x01x", false},
      {"\x7fx", false},      {"\xc3\xa9t\xc3\xa9", false},
      {"a\nb", false},       {"a\0b"sv, false},
      {"a\xff", false},      {"a\rb", false},  // reads back, but refused on purpose
  };
  for (const Writable& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(c.want, IsWritableKey(c.text));
    if (c.text != "a\rb") {
      EXPECT_EQ(c.want, readBackKey(c.text) == c.text);
    }
  }
  EXPECT_EQ("a\rb", readBackKey("a\rb"));
}

}  // namespace
}  // namespace config

#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Quote, EscapesLikeALiteral) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there", R"("tab\there")"},
      {"\x03", R"("\x03")"},
      {"\x1b[2J", R"("\x1b[2J")"},
      {"\x7f", R"("\x7f")"},
      {"na\xc3\xafve", "\"na\xc3\xafve\""},  // printable non-ASCII stays
      {"\xc2\x9b", R"("\u009b")"},           // a C1 control
      {"\xff", R"("\xff")"},                 // an invalid byte
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, base::Quote(c.in));
  }
}

TEST(QuoteChar, SingleQuoted) {
  EXPECT_EQ(R"('\r')", base::QuoteChar('\r'));
  EXPECT_EQ(R"('\x03')", base::QuoteChar(3));
  EXPECT_EQ("']'", base::QuoteChar(']'));
  EXPECT_EQ(R"('\'')", base::QuoteChar('\''));
}

TEST(DisplayWidth, WideCharactersTakeTwoColumnsAndMarksNone) {
  struct Case {
    std::string_view s;
    size_t width;
  };
  const Case cases[] = {
      {"abc", 3},
      {"caf\u00e9", 4},
      {"cafe\u0301", 4},               // a combining accent
      {"\u65e5\u672c\u8a9e", 6},       // CJK
      {"\uff21", 2},                    // a fullwidth letter
      {"\U0001F600!", 3},               // an emoji
      {"\u200b", 0},                    // a zero-width space
      {"\t\x1b", 0},                    // controls take no column of their own
      {"\u2764\uFE0F", 2},                // emoji presentation
      {"1\uFE0F\u20E3", 2},               // a keycap
  };
  for (const Case& c : cases) EXPECT_EQ(c.width, base::DisplayWidth(c.s)) << c.s;
}

TEST(NextCluster, EndsWhereAReaderSeesTheNextCharacter) {
  struct Case {
    const char* name;
    std::string s;
    size_t end;
    int width;
  };
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const Case cases[] = {
      {"ASCII", "ab", 1, 1},
      {"letter and marks", "e\u0301\u0302x", 5, 1},
      {"CJK", "\u65e5\u672c", 3, 2},
      {"emoji joined by ZWJ", family + "x", family.size(), 6},
      {"flag", "\U0001F1EB\U0001F1F7\U0001F1EB", 8, 2},
      {"skin tone", "\U0001F44B\U0001F3FDx", 8, 4},
      {"emoji presentation", "\u2764\uFE0Fx", 6, 2},
      {"keycap", "1\uFE0F\u20E3x", 7, 2},
      {"a control stands alone", "\x01\u0301", 1, 0},
      {"no mark joins a control", "\u202E\u0301", 3, 0},
      {"invalid byte", "\xFF" "a", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Cluster k = base::NextCluster(c.s, 0);
    EXPECT_EQ(c.end, k.end);
    EXPECT_EQ(c.width, k.width);
  }
}

TEST(Pad, CountsColumnsNotBytesAndNeverHalvesAWideCharacter) {
  EXPECT_EQ("\u65e5\u672c ", base::PadRight("\u65e5\u672c", 5, 5));
  EXPECT_EQ("\u65e5 ", base::PadRight("\u65e5\u672c", 3, 3));  // the second would straddle
  EXPECT_EQ(" \u65e5", base::PadLeft("\u65e5", 3, 3));
  EXPECT_EQ("e\u0301x ", base::PadRight("e\u0301x", 3, 3));
  // Past eight, marks on one character only lengthen the text (a hostile name may hold millions).
  std::string eight, twenty;
  for (int i = 0; i < 8; ++i) eight += "\u0301";
  for (int i = 0; i < 20; ++i) twenty += "\u0301";
  EXPECT_EQ("e" + eight + "x" + eight + " ", base::PadRight("e" + twenty + "x" + twenty, 3, 3));
  EXPECT_EQ(" " + eight, base::PadLeft(twenty, 1, 1));
}

TEST(FitColumns, SequencesTakeNoRoomAndAreNeverCut) {
  struct Case {
    std::string_view line;
    int cols;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", 5, "abc  "},
      {"abcdef", 3, "abc"},
      {"\033[1;31mab\033[0m", 4, "\033[1;31mab\033[0m  "},
      // Text past the edge goes, its sequences stay so the colour ends as it would.
      {"abcd\033[32mef\033[0m", 3, "abc\033[32m\033[0m"},
      {"ab\033[7mcd\033[27m", 2, "ab\033[7m\033[27m"},
      {"\u65e5\u672c\u8a9e", 5, "\u65e5\u672c "},
      // A cluster that does not fit goes whole, none of its parts left at the edge.
      {"ab\U0001F468\u200D\U0001F469", 4, "ab  "},
      {"abc\U0001F1EB\U0001F1F7", 4, "abc "},
      {"abc1\uFE0F\u20E3", 4, "abc "},
      {"ab\u2764\uFE0F", 4, "ab\u2764\uFE0F"},
      {"x", 0, ""},
      {"x", -1, ""},
      // Not one of the kept sequences: shown as it is, one column for the ESC's place.
      {"a\033]0;t", 3, "a\033]0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, base::FitColumns(c.line, c.cols)) << testing::PrintToString(c.line);
  }
}

TEST(Pad, CountsCodePointsNotBytes) {
  EXPECT_EQ("ab   ", base::PadRight("ab", 5, 5));
  EXPECT_EQ("abc", base::PadRight("abcdef", 3, 3));
  EXPECT_EQ("\u259F\u259F  ", base::PadRight("\u259F\u259F", 4, 4));
  EXPECT_EQ("\u259F", base::PadRight("\u259F\u259F", 1, 1));
  EXPECT_EQ("  57%", base::PadLeft("57%", 5, 5));
  EXPECT_EQ("", base::PadRight("abc", -3, -3));
}

TEST(Inert, ShowsControlCharactersAsHex) {
  EXPECT_EQ("%1B]0;pwned%07", base::Inert("\x1b]0;pwned\a"));
  EXPECT_EQ("a%7Fb%9Bc", base::Inert("a\x7f" "b\xc2\x9b" "c"));
  EXPECT_EQ("%9B", base::Inert("\xc2\x9b"));  // C1 as a code point
  EXPECT_EQ("%FF", base::Inert("\xff"));      // a lone byte a terminal could read as C1
  EXPECT_EQ("caf\xc3\xa9 %09", base::Inert("caf\xc3\xa9 %09"));
  // Bidirectional formatting, as its UTF-8 bytes: an override would make an address read as
  // another.
  EXPECT_EQ("gemini://evil/%E2%80%AEtxt.exe", base::Inert("gemini://evil/\u202Etxt.exe"));
  for (char32_t c : {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069}) {
    std::string s;
    base::AppendUtf8(s, c);
    EXPECT_TRUE(base::IsControl(c)) << static_cast<unsigned>(c);
    EXPECT_EQ(std::string::npos, base::Inert("x" + s).find(s)) << static_cast<unsigned>(c);
  }
  EXPECT_FALSE(base::IsControl(0x2029));
  EXPECT_FALSE(base::IsControl(0x206A));
  EXPECT_FALSE(base::IsControl(0x200D));  // ZWJ joins emoji; it reorders nothing
}

TEST(InertPrefix, ShowsTheSameAsTheWholeTextAndStopsWhereNothingMoreFits) {
  std::string marks;
  for (int i = 0; i < 20; ++i) marks += "\u0301";
  const std::string texts[] = {"",         "abc",           "a\x1b]0;t\a",   "\x01\x02\x03\x04",
                               "\xff\xfe", "\u65e5\u672cx", "e" + marks + "f", "ab" + marks,
                               "\xc2\x9bxyz", "a\u202Eb\u2066c"};
  for (const std::string& t : texts) {
    for (int w = 0; w <= 8; ++w) {
      const std::string_view prefix = base::InertPrefix(t, static_cast<size_t>(w));
      EXPECT_EQ(base::PadRight(base::Inert(t), w, w), base::PadRight(base::Inert(prefix), w, w))
          << testing::PrintToString(t) << " in " << w;
    }
  }
  // A long outside text is looked at only as far as can show.
  EXPECT_EQ("abcde", base::InertPrefix("abcde" + std::string(1 << 20, 'x'), 5));
  EXPECT_EQ("a" + marks.substr(0, 16), base::InertPrefix("a" + marks + marks, 1));
}

TEST(Utf8, DecodesAndReplacesInvalidBytes) {
  const std::string s = "a\xc3\xa9\xe2\x96\x9f\xff\xf0\x9f\x98\x80";
  size_t pos = 0;
  std::vector<char32_t> got;
  while (pos < s.size()) got.push_back(base::DecodeUtf8(s, pos));
  EXPECT_EQ((std::vector<char32_t>{'a', 0xE9, 0x259F, 0xFFFD, 0x1F600}), got);
  EXPECT_EQ(5u, base::CountCodePoints(s));
  std::string out;
  for (char32_t c : got) base::AppendUtf8(out, c);
  EXPECT_EQ("a\xc3\xa9\xe2\x96\x9f\xef\xbf\xbd\xf0\x9f\x98\x80", out);
}

TEST(TrimSpace, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ("x y", base::TrimSpace(" \t x y \xc2\xa0\r"));
  EXPECT_EQ("", base::TrimSpace("   "));
}

}  // namespace

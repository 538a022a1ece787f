#include "cui/cui.h"
#include "cui/line_editor.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/fake_terminal.h"

namespace {

using sktest::FakeTerminal;

TEST(Cui, SequencesAreWrittenExactly) {
  struct Case {
    std::string_view dir, want;
  };
  const Case clears[] = {{"up", "\033[1J"},    {"down", "\033[0J"}, {"left", "\033[1K"},
                         {"right", "\033[0K"}, {"line", "\033[2K"}, {"screen", "\033[2J"},
                         {"sideways", ""},     {"LINE", ""}};
  for (const Case& c : clears) EXPECT_EQ(c.want, cui::ClearSeq(c.dir)) << c.dir;
  const Case moves[] = {{"up", "\033[7A"},    {"down", "\033[7B"}, {"right", "\033[7C"},
                        {"left", "\033[7D"}, {"back", ""}};
  for (const Case& c : moves) EXPECT_EQ(c.want, cui::moveCursorTowardSeq(c.dir, 7)) << c.dir;
  EXPECT_EQ("\033[0;0H", cui::MoveCursorToSeq(0, 0));
  EXPECT_EQ("\033[23;1H", cui::MoveCursorToSeq(23, 1));
}

TEST(Cui, ClearWithUnknownDirectionWritesNothing) {
  FakeTerminal t;
  cui::Clear(t, "diagonal");
  EXPECT_TRUE(t.Writes().empty());
}

TEST(Cui, InitAndCleanupSwitchEverythingAndBack) {
  FakeTerminal t;
  ASSERT_FALSE(cui::InitTerm(t));
  EXPECT_EQ("\033[?25l\033[?7l\033[?1049h", t.Output());
  EXPECT_EQ(std::vector<cui::Mode>{cui::Mode::kChar}, t.Modes());
  EXPECT_TRUE(cui::IsFullScreen());
  t.ClearOutput();
  cui::CleanupTerm(t);
  // The screen left is blanked before the main one comes back, so no terminal can carry its rows
  // over.
  EXPECT_EQ("\033[0m\033[2J\033[500B\033[500C\n\033[?25h\033[?7h\033[?1049l", t.Output());
  EXPECT_EQ(1, t.Restores());
  EXPECT_FALSE(cui::IsFullScreen());
}

TEST(Cui, ExitTailPrintsMessageThenRestoresTitle) {
  EXPECT_EQ("\033[23;0t", cui::ExitTail(""));
  EXPECT_EQ("Fatal error: Unable to retrieve terminal size\n\033[23;0t",
            cui::ExitTail(cui::kSizeFailure));
}

TEST(CuiDeathTest, ExitEndsWithTheGivenStatus) {
  EXPECT_EXIT(
      {
        FakeTerminal t;
        cui::Exit(t, 130, "");
      },
      testing::ExitedWithCode(130), "");
  EXPECT_EXIT(
      {
        FakeTerminal t;
        cui::Exit(t, 5, cui::kSizeFailure);
      },
      testing::ExitedWithCode(5), "");
}

TEST(Getch, TakesTheFirstCharacterOfOneRead) {
  FakeTerminal t;
  t.QueueInput("\033[A");          // an arrow key arrives in one read
  t.QueueInput("\xc3\xa9xyz");     // a two-byte character followed by keys typed ahead
  t.QueueInput("\xe2\x96");        // a character cut by the read boundary...
  t.QueueInput("\x9f" "q");        // ...is completed by a second read
  t.QueueInput("\xff");
  EXPECT_EQ(U'\033', cui::Getch(t));
  EXPECT_EQ(U'\u00e9', cui::Getch(t));
  EXPECT_EQ(U'\u259f', cui::Getch(t));
  EXPECT_EQ(U'\ufffd', cui::Getch(t));
  EXPECT_EQ(U'@', cui::Getch(t));  // end of input
  EXPECT_EQ(U'@', cui::Getch(t));
}

TEST(ReadKey, GivesNothingOnAFailedRead) {
  FakeTerminal t;
  t.QueueInput("@");
  EXPECT_EQ(std::optional<char32_t>(U'@'), cui::ReadKey(t));
  EXPECT_EQ(std::nullopt, cui::ReadKey(t));  // end of input is not a key
}

TEST(LineEditor, EditsLikeATerminalLine) {
  struct Case {
    std::vector<std::string> reads;
    std::string text;
    cui::LineEditor::State state;
  };
  using S = cui::LineEditor::State;
  const Case cases[] = {
      {{"go", "pher\nrest"}, "gopher", S::kDone},  // bytes after Enter are discarded
      {{"ab\r"}, "ab", S::kDone},
      {{"\n"}, "", S::kDone},
      {{"abc\x7f\x7f"}, "a", S::kTyping},
      {{"x\x08"}, "", S::kTyping},
      {{"caf\xc3", "\xa9"}, "caf\u00e9", S::kTyping},      // cut by the read boundary
      {{"\xe6\x97\xa5\xe6\x9c\xac\x7f"}, "\u65e5", S::kTyping},  // a wide character goes whole
      {{"e\xcc\x81\x7f"}, "", S::kTyping},              // with its combining mark
      {{"one two  \x17"}, "one ", S::kTyping},            // Ctrl-W: the word and its blanks
      {{"one two\x15x"}, "x", S::kTyping},                // Ctrl-U
      {{"a\033[Ab\033OBc"}, "abc", S::kTyping},          // cursor keys are dropped
      {{"a\033", "[1;5", "Cb"}, "ab", S::kTyping},       // also split across reads
      {{"\033x"}, "x", S::kTyping},                      // a lone ESC is dropped
      {{"a\tb\x01"}, "a\tb", S::kTyping},
      {{"\x04"}, "", S::kEnd},                           // Ctrl-D on an empty line
      {{"a\x04"}, "a", S::kTyping},
  };
  for (const Case& c : cases) {
    cui::LineEditor e;
    for (const std::string& r : c.reads) e.Feed(r);
    EXPECT_EQ(c.text, e.Text()) << testing::PrintToString(c.reads);
    EXPECT_EQ(c.state, e.state()) << testing::PrintToString(c.reads);
  }
}

TEST(Shapes, HoldsTheSixteenFrameGlyphs) {
  EXPECT_EQ(16u, cui::Shapes.size());
  for (const auto& [name, glyph] : cui::Shapes) EXPECT_EQ(1u, base::CountCodePoints(glyph)) << name;
  EXPECT_EQ("\u254E", cui::Shapes.at("walll"));
  EXPECT_EQ(" ", cui::Shapes.at("ceiling"));
  EXPECT_EQ("\u259F", cui::Shapes.at("abr"));
}

}  // namespace

#include "cui/cui.h"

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
  EXPECT_EQ("\033[500B\033[500C\n\033[?25h\033[?7h\033[?1049l", t.Output());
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

TEST(GetLine, ReturnsTheLineInCharacterModeAgain) {
  FakeTerminal t;
  t.QueueInput("go");
  t.QueueInput("pher\nrest");
  t.QueueInput("\n");
  auto line = cui::GetLine(t, ": ");
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ("gopher", *line);
  EXPECT_EQ(": \033[?25l", t.Output());  // the prompt, then the cursor stays hidden
  EXPECT_EQ((std::vector<cui::Mode>{cui::Mode::kLine, cui::Mode::kChar}), t.Modes());

  auto empty = cui::GetLine(t, "/");
  ASSERT_TRUE(empty);
  EXPECT_EQ("", *empty);

  auto eof = cui::GetLine(t, "? ");
  ASSERT_FALSE(eof);
  EXPECT_EQ("EOF", eof.error().message);
  EXPECT_EQ(cui::Mode::kChar, t.Modes().back());
}

TEST(Shapes, HoldsTheSixteenFrameGlyphs) {
  EXPECT_EQ(16u, cui::Shapes.size());
  for (const auto& [name, glyph] : cui::Shapes) EXPECT_EQ(1u, base::CountCodePoints(glyph)) << name;
  EXPECT_EQ("\u254E", cui::Shapes.at("walll"));
  EXPECT_EQ(" ", cui::Shapes.at("ceiling"));
  EXPECT_EQ("\u259F", cui::Shapes.at("abr"));
}

}  // namespace

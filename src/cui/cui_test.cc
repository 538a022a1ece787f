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
  // The last two entries show that an unknown name gives an empty string and that names are
  // matched with their letter case.
  const Case clears[] = {{"up", "\033[1J"},    {"down", "\033[0J"}, {"left", "\033[1K"},
                         {"right", "\033[0K"}, {"line", "\033[2K"}, {"screen", "\033[2J"},
                         {"sideways", ""},     {"LINE", ""}};
  for (const Case& c : clears) EXPECT_EQ(c.want, cui::ClearSeq(c.dir)) << c.dir;
  const Case moves[] = {{"up", "\033[7A"},    {"down", "\033[7B"}, {"right", "\033[7C"},
                        {"left", "\033[7D"}, {"back", ""}};
  for (const Case& c : moves) EXPECT_EQ(c.want, cui::moveCursorTowardSeq(c.dir, 7)) << c.dir;
  // Zero is passed through as it is, not raised to 1.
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

// Exit does not return, so each statement runs in a child process whose status is compared. The
// empty pattern accepts whatever the child prints to standard error.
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
  t.QueueInput("\033");           // the Esc key: an ESC with nothing after it in its read
  // Whether the read held that key alone, which tells Esc from the start of a cursor key.
  const struct {
    char32_t key;
    bool alone;
  } want[] = {{U'\033', false}, {U'\u00e9', false}, {U'\u259f', false},
              {U'\ufffd', true},  {U'\033', true},   {U'@', false}};
  for (const auto& w : want) {
    bool alone = !w.alone;
    EXPECT_EQ(w.key, cui::Getch(t, -1, &alone));
    EXPECT_EQ(w.alone, alone) << static_cast<uint32_t>(w.key);
  }
  EXPECT_EQ(U'@', cui::Getch(t));  // end of input, again
}

TEST(ReadKey, GivesNothingOnAFailedRead) {
  FakeTerminal t;
  // A typed "@" must come back as a key, which Getch alone could not tell from a failed read.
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
      {{"\033x"}, "", S::kTyping},                       // Alt with an unbound key: dropped
      {{"a\tb\x01"}, "a\tb", S::kTyping},
      {{"\x04"}, "", S::kEnd},                           // Ctrl-D on an empty line
      {{"a\x04"}, "a", S::kTyping},
      // Moving within the line: Left, Right, Home, End, Delete in their usual encodings.
      {{"ac\033[Db"}, "abc", S::kTyping},
      {{"ac\033OD", "b\033OCd"}, "abcd", S::kTyping},
      {{"bc\033[Ha\033[Fd"}, "abcd", S::kTyping},
      {{"bc\033[1~a\033[4~d\033[7~\033[8~e"}, "abcde", S::kTyping},
      {{"bc\x01" "a\x05" "d"}, "abcd", S::kTyping},          // Ctrl-A, Ctrl-E
      {{"axc\033[D\033[D\033[3~"}, "ac", S::kTyping},      // Delete: the one under the cursor
      {{"axc\x02\x02\x04"}, "ac", S::kTyping},              // Ctrl-B, then Ctrl-D
      {{"abc\033[D\033[D\x7f"}, "bc", S::kTyping},          // Backspace: the one before it
      {{"one two\033[D\033[D\x15"}, "wo", S::kTyping},      // Ctrl-U: up to the cursor
      {{"one two\033[1;5D\x0b"}, "one ", S::kTyping},       // Ctrl-Left, then Ctrl-K
      {{"one two\033bX\033fY"}, "one XtwoY", S::kTyping},   // Alt-B, Alt-F
      {{"a\033[C\033[C\033[3~\033[Db"}, "ba", S::kTyping},  // moves stop at the ends
      // Wide characters and marks move and go whole.
      {{"\xe6\x97\xa5\xe6\x9c\xac\033[Dx"}, "\u65e5x\u672c", S::kTyping},
      {{"e\xcc\x81z\033[D\033[Dx"}, "xe\u0301z", S::kTyping},
      {{"\U0001F469\u200D\U0001F4BB!\033[D\x7f"}, "!", S::kTyping},  // a joined emoji
      {{"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\033[D\x7f"},  // two flags
       "\U0001F1E9\U0001F1EA", S::kTyping},
      // Esc abandons the line; twice in one read as well.
      {{"abc\033\033"}, "abc", S::kAbandoned},
      {{"abc\033\033", "\n"}, "abc", S::kAbandoned},
  };
  for (const Case& c : cases) {
    cui::LineEditor e;
    for (const std::string& r : c.reads) e.Feed(r);
    EXPECT_EQ(c.text, e.Text()) << testing::PrintToString(c.reads);
    EXPECT_EQ(c.state, e.state()) << testing::PrintToString(c.reads);
  }
}

TEST(LineEditor, TheCursorNeverRestsInsideACharacter) {
  struct Case {
    std::string keys, text;
    size_t cursor;
  };
  const Case cases[] = {
      // A letter typed before a lone mark takes it: the cursor goes past both.
      {"\xcc\x81\x01" "e", "e\u0301", 3},
      // A joiner typed between two emoji joins them.
      {"\U0001F469\U0001F4BB\033[D\u200D", "\U0001F469\u200D\U0001F4BB", 11},
      // Alt-B stops after the blank that carries a mark, not between the two.
      {" \xcc\x81x\033b", " \u0301x", 3},
  };
  for (const Case& c : cases) {
    cui::LineEditor e;
    e.Feed(c.keys);
    EXPECT_EQ(c.text, e.Text()) << testing::PrintToString(c.keys);
    EXPECT_EQ(c.cursor, e.Cursor()) << testing::PrintToString(c.keys);
    const cui::LineEditor::View v = e.Fit(80);
    EXPECT_LE(v.begin, e.Cursor());
    EXPECT_LE(e.Cursor(), v.end);
  }
}

TEST(LineEditor, AnEscThatEndsAReadIsTheKeyUnlessMoreFollows) {
  cui::LineEditor e;
  e.Feed("abc\033");
  EXPECT_TRUE(e.AwaitingEscape());
  e.Feed("[D");  // the rest of Left, one read later
  EXPECT_FALSE(e.AwaitingEscape());
  EXPECT_EQ(2u, e.Cursor());
  e.Feed("\033");
  EXPECT_EQ(cui::LineEditor::State::kAbandoned, e.EscapeAlone());
  EXPECT_EQ(cui::LineEditor::State::kAbandoned, e.Feed("\n"));
  cui::LineEditor f;
  EXPECT_EQ(cui::LineEditor::State::kTyping, f.EscapeAlone());  // no ESC waiting: nothing
}

TEST(LineEditor, UpAndDownRecallTheLinesEntered) {
  cui::LineHistory h;
  for (const char* line : {"first\n", "second\n", "second\n", "  \n", "third\033[D\033"}) {
    cui::LineEditor e(&h);
    e.Feed(line);
    e.EscapeAlone();
  }
  ASSERT_EQ(2u, h.size());  // no repeat, no blank line, nothing abandoned
  cui::LineEditor e(&h);
  e.Feed("draft");
  e.Feed("\033[A");
  EXPECT_EQ("second", e.Text());
  EXPECT_EQ(6u, e.Cursor());
  e.Feed("\033[A\033[A");  // the oldest stays
  EXPECT_EQ("first", e.Text());
  e.Feed("!\033[B");  // an edit of a recalled line is not kept in the history
  EXPECT_EQ("second", e.Text());
  e.Feed("\x0e");  // Ctrl-N: back to the line being typed
  EXPECT_EQ("draft", e.Text());
  e.Feed("\033[B");
  EXPECT_EQ("draft", e.Text());
  e.Feed("\x10\n");  // Ctrl-P, Enter
  EXPECT_EQ("second", e.Text());
  EXPECT_EQ("second", h.at(h.size() - 1));
  EXPECT_EQ(2u, h.size());
  cui::LineEditor none;
  none.Feed("x\033[A");
  EXPECT_EQ("x", none.Text());

  cui::LineHistory small(2);
  for (const char* line : {"a\n", "b\n", "c\n"}) cui::LineEditor(&small).Feed(line);
  ASSERT_EQ(2u, small.size());
  EXPECT_EQ("b", small.at(0));
}

TEST(LineEditor, FitKeepsTheCursorInViewAndStaysPut) {
  cui::LineEditor e;
  e.Feed("0123456789abcdefghij");
  cui::LineEditor::View v = e.Fit(10);  // nine columns of text and the cursor's
  EXPECT_EQ(11u, v.begin);
  EXPECT_EQ(20u, v.end);
  EXPECT_EQ(9u, v.cursor_column);
  e.Feed("\033[D\033[D\033[D");  // within the view: it does not move
  v = e.Fit(10);
  EXPECT_EQ(11u, v.begin);
  EXPECT_EQ(6u, v.cursor_column);
  e.Feed("\033[H");  // home: the start comes into view
  v = e.Fit(10);
  EXPECT_EQ(0u, v.begin);
  EXPECT_EQ(9u, v.end);
  EXPECT_EQ(0u, v.cursor_column);
  v = e.Fit(40);  // a wider screen shows it all
  EXPECT_EQ(0u, v.begin);
  EXPECT_EQ(20u, v.end);

  // Wide characters count two columns and are never cut in half; a tab shows as "%09".
  cui::LineEditor w;
  w.Feed("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\t");
  v = w.Fit(8);
  EXPECT_EQ(3u, v.begin);  // "本語%09" and the cursor
  EXPECT_EQ(7u, v.cursor_column);
  w.Feed("\033[D");
  v = w.Fit(6);
  EXPECT_EQ(3u, v.begin);
  EXPECT_EQ(9u, v.end);
  EXPECT_EQ(4u, v.cursor_column);
}

TEST(Shapes, HoldsTheSixteenFrameGlyphs) {
  EXPECT_EQ(16u, cui::Shapes.size());
  // Counts code points rather than bytes: U+254E is one code point but three bytes in UTF-8.
  for (const auto& [name, glyph] : cui::Shapes) EXPECT_EQ(1u, base::CountCodePoints(glyph)) << name;
  EXPECT_EQ("\u254E", cui::Shapes.at("walll"));
  EXPECT_EQ(" ", cui::Shapes.at("ceiling"));
  EXPECT_EQ("\u259F", cui::Shapes.at("abr"));
}

}  // namespace

#pragma once
// Terminal control: the full-screen state and its modes, cursor and erase sequences, reading a
// key or a line, the frame glyphs, and the exit that puts the terminal back as it was found.
// The module does no locking; callers keep output from different threads apart.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cui/terminal.h"

namespace cui {

// The named glyphs of a panel frame; names starting with "a" are the focused set.
extern const std::map<std::string, std::string> Shapes;

// Exit messages passed by callers.
inline constexpr std::string_view kSizeFailure = "Fatal error: Unable to retrieve terminal size";

// Leads every row drawn: the row is erased to its end first, so that nothing of an earlier frame
// stays where the terminal draws a cluster narrower than it was counted (a joined emoji
// sequence, say), nor where a wide character did not fit at the edge.
inline constexpr std::string_view kEraseRow = "\033[0K";

// Returned by Getch when the wake descriptor fired before any key arrived.
inline constexpr char32_t kWakeUp = 0x110000;

// Character mode, cursor hidden, automatic margins off, alternate screen.
base::Status InitTerm(Terminal& t);
// The screen blanked, cursor to the bottom-right corner, input modes as found, a fresh line,
// cursor shown, automatic margins on, main screen back.
void CleanupTerm(Terminal& t);
// CleanupTerm, then msg and a line feed when msg is not empty, then the title restore; ends
// the process with code.
[[noreturn]] void Exit(Terminal& t, int code, std::string_view msg);
// The bytes Exit writes after CleanupTerm, without ending the process (for tests and for the
// crash path).
std::string ExitTail(std::string_view msg);

base::Status SetCharMode(Terminal& t);
base::Status SetLineMode(Terminal& t);
// Writes the capability for opt: "rmam", "smam", "smcup", "rmcup"; others write nothing.
void Tput(Terminal& t, std::string_view opt);

// The erase sequence for "up", "down", "left", "right", "line" or "screen"; empty otherwise.
std::string ClearSeq(std::string_view dir);
void Clear(Terminal& t, std::string_view dir);
std::string MoveCursorToSeq(int row, int col);
// The same sequence, appended to out.
void AppendMoveCursorTo(std::string& out, int row, int col);
// Appends the sequence that makes rows top to bottom (one-based) the scrolling region.
void AppendScrollRegion(std::string& out, int top, int bottom);
void MoveCursorTo(Terminal& t, int row, int col);
std::string moveCursorTowardSeq(std::string_view dir, int amount);

// Reads one key: the first UTF-8 character of one read (the rest of the read is discarded, so an
// arrow key yields a single ESC). "@" when the read fails; kWakeUp when wake_fd fired first.
// alone, when given, tells whether the read brought that key and nothing more (a lone ESC is the
// Esc key, not the start of an arrow key's sequence).
char32_t Getch(Terminal& t, int wake_fd = -1, bool* alone = nullptr);
// As Getch without a wake descriptor, but a failed read gives nothing rather than "@".
std::optional<char32_t> ReadKey(Terminal& t);

// Hands the terminal to another program: the screen cleared, the input modes as found, the cursor
// shown, automatic margins on, the main screen back.
void HandOver(Terminal& t);
// Takes it back from that program: a full reset of the terminal ("\033c", as "tput reset"
// starts), then InitTerm.
base::Status TakeBack(Terminal& t);

// Marks that the terminal is in the full-screen state, for the crash path.
bool IsFullScreen();
// Restores the terminal from a fatal-signal handler with async-signal-safe calls only.
void EmergencyRestore();

}  // namespace cui

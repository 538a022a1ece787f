#include "cui/cui.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace cui {
namespace {

// Atomic because EmergencyRestore reads it inside a signal handler, which may interrupt the code
// that sets it.
std::atomic<bool> g_full_screen{false};

// Room for a whole escape sequence or a burst of typed-ahead keys, since what follows the first
// character of a read is dropped with it.
constexpr size_t kReadBuffer = 4096;

// Attributes reset, so the blank cells take the default colours, then the whole screen erased.
constexpr std::string_view kBlankScreen = "\033[0m\033[2J";

// How many bytes the UTF-8 character starting with b takes; 1 for an invalid lead byte.
size_t Utf8Length(unsigned char b) {
  // The high bits of the lead byte give the length: 0xC3 & 0xE0 is 0xC0, so 2. A stray
  // continuation byte such as 0x96 matches no mask and counts as 1.
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

const std::map<std::string, std::string> Shapes = {
    {"walll", "\u254E"},  {"wallr", " "},         {"ceiling", " "},    {"floor", " "},
    {"tl", "\u254E"},     {"tr", " "},            {"bl", "\u254E"},    {"br", " "},
    {"awalll", "\u258C"}, {"awallr", "\u2590"},   {"aceiling", "\u2580"}, {"afloor", "\u2584"},
    {"atl", "\u259E"},    {"atr", "\u259C"},      {"abl", "\u259A"},   {"abr", "\u259F"},
};

base::Status InitTerm(Terminal& t) {
  if (auto err = SetCharMode(t)) return err;
  // Set before the two writes, so a fatal signal between them already leads to a restore.
  g_full_screen.store(true);
  Tput(t, "rmam");
  Tput(t, "smcup");
  return std::nullopt;
}

void CleanupTerm(Terminal& t) {
  // The screen being left is blanked first: a terminal that resizes its saved screen while the
  // other is shown (tmux does, after a resize while stopped and another after resuming) can pull
  // rows of the screen being left onto the one given back.
  t.Write(std::string(kBlankScreen) + moveCursorTowardSeq("down", 500) + moveCursorTowardSeq("right", 500));
  t.RestoreMode();
  t.Write("\n\033[?25h");
  Tput(t, "smam");
  Tput(t, "rmcup");
  g_full_screen.store(false);
}

std::string ExitTail(std::string_view msg) {
  std::string out;
  if (!msg.empty()) {
    out.append(msg);
    out += '\n';
  }
  out += "\033[23;0t";
  return out;
}

void Exit(Terminal& t, int code, std::string_view msg) {
  CleanupTerm(t);
  t.Write(ExitTail(msg));
  // Skips static destructors and atexit handlers, so globals stay intact for threads that are
  // still running.
  std::_Exit(code);
}

base::Status SetCharMode(Terminal& t) {
  if (auto err = t.SetMode(Mode::kChar)) return err;
  t.Write("\033[?25l");
  return std::nullopt;
}

base::Status SetLineMode(Terminal& t) { return t.SetMode(Mode::kLine); }

void Tput(Terminal& t, std::string_view opt) {
  // Written directly: under tmux "tput rmam" prints nothing, which would leave margins on.
  if (opt == "rmam") t.Write("\033[?7l");
  else if (opt == "smam") t.Write("\033[?7h");
  else if (opt == "smcup") t.Write("\033[?1049h");
  else if (opt == "rmcup") t.Write("\033[?1049l");
}

std::string ClearSeq(std::string_view dir) {
  if (dir == "up") return "\033[1J";
  if (dir == "down") return "\033[0J";
  if (dir == "left") return "\033[1K";
  if (dir == "right") return "\033[0K";
  if (dir == "line") return "\033[2K";
  if (dir == "screen") return "\033[2J";
  return "";
}

void Clear(Terminal& t, std::string_view dir) {
  if (std::string s = ClearSeq(dir); !s.empty()) t.Write(s);
}

namespace {

// Appends the control sequence "ESC [ a ; b final".
void AppendTwoNumberSeq(std::string& out, int a, int b, char final) {
  // The longest value, -2147483648, has 11 characters and to_chars adds no terminator, so the
  // conversion cannot fail and only ptr is used.
  char num[12];  // any int
  out += "\033[";
  out.append(num, std::to_chars(num, num + sizeof num, a).ptr);
  out += ';';
  out.append(num, std::to_chars(num, num + sizeof num, b).ptr);
  out += final;
}

}  // namespace

void AppendMoveCursorTo(std::string& out, int row, int col) {
  AppendTwoNumberSeq(out, row, col, 'H');
}

void AppendScrollRegion(std::string& out, int top, int bottom) {
  AppendTwoNumberSeq(out, top, bottom, 'r');
}

std::string MoveCursorToSeq(int row, int col) {
  std::string out;
  AppendMoveCursorTo(out, row, col);
  return out;
}

void MoveCursorTo(Terminal& t, int row, int col) { t.Write(MoveCursorToSeq(row, col)); }

std::string moveCursorTowardSeq(std::string_view dir, int amount) {
  char letter;
  if (dir == "up") letter = 'A';
  else if (dir == "down") letter = 'B';
  else if (dir == "right") letter = 'C';
  else if (dir == "left") letter = 'D';
  else return "";
  // For "up" and 7 this gives ESC [7A. Terminals read a count of 0 as 1, so an amount of 0 still
  // moves one cell.
  return "\033[" + std::to_string(amount) + letter;
}

namespace {

// One key from one read, or nothing when the read failed; woken when wake_fd fired first.
// alone, when given, is set when the read held that key and nothing more.
std::optional<char32_t> ReadOneKey(Terminal& t, int wake_fd, bool& woken,
                                   bool* alone = nullptr) {
  char buf[kReadBuffer];
  ReadResult r = t.Read(buf, sizeof buf, wake_fd);
  woken = r.woken;
  if (r.woken || r.count <= 0) return std::nullopt;
  size_t have = static_cast<size_t>(r.count);
  // Only a character cut by the read boundary is worth a second read.
  const size_t need = Utf8Length(static_cast<unsigned char>(buf[0]));
  while (have < need) {
    bool continuation = true;
    for (size_t i = 1; i < have; ++i)
      if ((static_cast<unsigned char>(buf[i]) & 0xC0) != 0x80) continuation = false;
    if (!continuation) break;
    ReadResult more = t.Read(buf + have, sizeof buf - have, -1);
    if (more.count <= 0) break;
    have += static_cast<size_t>(more.count);
  }
  size_t pos = 0;
  const char32_t key = base::DecodeUtf8(std::string_view(buf, have), pos);
  if (alone) *alone = pos == have;
  return key;
}

}  // namespace

char32_t Getch(Terminal& t, int wake_fd, bool* alone) {
  bool woken = false;
  if (alone) *alone = false;
  const std::optional<char32_t> key = ReadOneKey(t, wake_fd, woken, alone);
  if (woken) return kWakeUp;
  return key.value_or(U'@');
}

std::optional<char32_t> ReadKey(Terminal& t) {
  bool woken = false;
  return ReadOneKey(t, -1, woken);
}

void HandOver(Terminal& t) {
  // Attributes are reset before erasing because many terminals fill erased cells with the current
  // background colour.
  t.Write("\033[0m\033[2J\033[0;0H");
  t.RestoreMode();
  t.Write("\033[?25h");
  Tput(t, "smam");
  Tput(t, "rmcup");
  // Leaving the alternate screen brings back the main one, which the first erase did not touch.
  t.Write("\033[2J\033[0;0H");
  g_full_screen.store(false);
}

base::Status TakeBack(Terminal& t) {
  // The reset also drops the modes InitTerm sets, so it has to come first.
  t.Write("\033c");
  return InitTerm(t);
}

bool IsFullScreen() { return g_full_screen.load(); }

void EmergencyRestore() {
  if (g_full_screen.load()) RestoreFromSignal();
}

}  // namespace cui

/*
 * Drives the process's terminal through POSIX calls: poll and read on standard input, write on
 * standard output, termios for the modes. The first SetMode that can read the modes keeps a copy
 * in g_saved, which later calls leave alone. RestoreMode and RestoreFromSignal both put that copy
 * back, and change no modes when there is none.
 */
#include "cui/terminal.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace cui {
namespace {

// Saved once, read from a signal handler: a plain struct behind an atomic flag.
struct termios g_saved;
// Set only after g_saved is filled, so a handler that sees true finds the whole struct.
std::atomic<bool> g_have_saved{false};

}  // namespace

void RealTerminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // Output is non-blocking and full: wait up to 100 ms for room, then try again whatever
        // poll returned.
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;  // the terminal is gone; nothing sensible is left to do with the bytes
    }
    // After a short write only the rest is sent: 4 bytes taken of 10 leaves 6 for the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

ReadResult RealTerminal::Read(char* buf, size_t n, int wake_fd) {
  for (;;) {
    if (wake_fd >= 0) {
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      const int rc = ::poll(p, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return {0, false, errno};
      }
      // Input wins when both are ready. A hangup or error on standard input also goes on to the
      // read, which reports it as a count of 0 or an errno.
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)) && (p[1].revents & POLLIN)) {
        return {0, true, 0};
      }
    }
    const ssize_t got = ::read(STDIN_FILENO, buf, n);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {0, false, errno};
    }
    return {static_cast<long>(got), false, 0};
  }
}

bool RealTerminal::InputWithin(std::chrono::milliseconds wait) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

base::Status RealTerminal::SetMode(Mode mode) {
  struct termios t;
  if (::tcgetattr(STDIN_FILENO, &t) != 0) return base::Error{std::strerror(errno)};
  if (!g_have_saved.load()) {
    g_saved = t;
    g_have_saved.store(true);
  }
  if (mode == Mode::kChar) {
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // A previous program may have left VMIN 0, which would make every read return at once.
    t.c_cc[VMIN] = 1;
    // With VMIN 1 and no timer, a read blocks until at least one byte is there.
    t.c_cc[VTIME] = 0;
  } else {
    t.c_lflag |= ICANON | ECHO;
  }
  if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &t) != 0) return base::Error{std::strerror(errno)};
  return std::nullopt;
}

void RealTerminal::RestoreMode() {
  if (g_have_saved.load()) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
}

base::Result<Size> RealTerminal::QuerySize() {
  struct winsize ws;
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) return base::Error{std::strerror(errno)};
  return Size{ws.ws_row, ws.ws_col};
}

bool StdinIsTerminal() {
  struct termios t;
  return ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &t) == 0;
}

void RestoreFromSignal() {
  static const char kLeave[] =
      "\033[0m\033[2J\033[500B\033[500C\n\033[0m\033[?25h\033[?7h\033[?1049l\033[23;0t";
  // TCSANOW does not wait for pending output as TCSADRAIN does, so stalled output cannot hold up
  // the handler here.
  if (g_have_saved.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  ssize_t ignored = ::write(STDOUT_FILENO, kLeave, sizeof kLeave - 1);
  (void)ignored;
}

}  // namespace cui

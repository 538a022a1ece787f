#pragma once
// What a hostile visit may not leave behind or let through: open descriptors, threads, resident
// memory, and bytes on the terminal that this program would never write itself.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sktest {

// Entries of /proc/self/fd and /proc/self/task.
int OpenFds();
int Threads();
// The resident set size, in bytes.
size_t ResidentBytes();

// Waits (up to a few seconds) until the descriptors and threads are back to what they were when
// it was made, for threads that end just after they signal being done. Then the final counts.
class Leftovers {
 public:
  Leftovers();
  // Empty when nothing was left; otherwise what was.
  std::string Check() const;

 private:
  int fds_, threads_;
};

// Samples the resident set size every few milliseconds while it lives.
class PeakResident {
 public:
  PeakResident();
  ~PeakResident();
  PeakResident(const PeakResident&) = delete;
  PeakResident& operator=(const PeakResident&) = delete;
  // The highest sample so far above the size at the start.
  size_t Growth() const;

 private:
  const size_t start_;
  std::atomic<size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The control bytes and sequences in out that this program never writes itself, one description
// each. Allowed: LF, CR, cursor position and moves (CSI digits ; H, A-D), erase (J, K), cursor
// shown and hidden (CSI ?25h, ?25l), ESC 7 and ESC 8, and SGR (CSI digits and ";" then m; ":"
// as well when colour is on, as servers' colour sequences may use it). Everything else is
// foreign: any other C0 control, DEL, OSC, DCS, APC, RIS, other CSI, C1 controls as raw bytes
// or as UTF-8, and invalid UTF-8.
std::vector<std::string> ForeignControls(std::string_view out, bool colour);

}  // namespace sktest

#pragma once
// Other programs, run from an argument vector with no shell in between: the first element is the
// program, looked up on the executable search path, and every other element reaches it as one
// argument, whatever it holds. Abstract so that tests can record what would have been run; the
// real implementation is SystemRunner().
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

using Argv = std::vector<std::string>;

// Bounds on a program whose output is captured: one that runs longer, or writes more, is killed.
struct OutputLimits {
  std::chrono::milliseconds time{30000};
  size_t max_bytes = 16u << 20;
  // When not -1, a descriptor that becomes readable (and stays so) once the program is to be
  // stopped from another thread: it is then killed at once, with everything it started, and
  // Output fails with kStoppedRunText. The descriptor stays its caller's.
  int stop_fd = -1;
};

// Output's error, after the program's name, when stop_fd ended it.
inline constexpr std::string_view kStoppedRunText = " was stopped";

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs argv in a session of its own (no controlling terminal) with standard input and error on
  // /dev/null and returns its standard output whole. Fails with the system's text when it cannot
  // start, with "exit status N" or the signal that ended it, or when it breaks a limit (it is then
  // killed with everything it started). Once it has ended, what it wrote is taken without waiting
  // for whatever it left running to close the pipe, and what is left of its group is killed.
  virtual Result<std::string> Output(const Argv& argv, const OutputLimits& limits) = 0;
  // Runs argv on this process's own standard input, output and error (the terminal) and waits
  // for it; fails as Output does.
  virtual Status Foreground(const Argv& argv) = 0;
  // Starts argv in a session of its own, with every standard stream on /dev/null, and returns at
  // once; it is reaped when it ends, so it never lingers as a zombie. Fails only when it cannot
  // start.
  virtual Status Detached(const Argv& argv) = 0;
};

// Runs real programs.
Runner& SystemRunner();

// Whether an executable file called name is in one of the ":"-separated directories of path.
bool FindOnPath(std::string_view name, std::string_view path);

}  // namespace base

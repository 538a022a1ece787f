#pragma once
// Every byte to or from the user's terminal passes through a Terminal, so tests can capture
// exactly what reaches the screen and hand out keys.
#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace cui {

enum class Mode {
  kChar,  // canonical input and echo off, one key per read
  kLine,  // canonical input and echo on: the driver edits and echoes a typed line
};

struct Size {
  int rows = 0;
  int cols = 0;
};

struct ReadResult {
  long count = 0;      // bytes read; 0 at end of input
  bool woken = false;  // the wake descriptor became readable before any input arrived
  int error = 0;       // errno of a failed read, else 0
};

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Writes all of bytes; partial writes and interrupted calls are retried.
  virtual void Write(std::string_view bytes) = 0;
  // One read of at most n bytes. When wake_fd is not -1 the read also ends, with woken set, as
  // soon as wake_fd becomes readable.
  virtual ReadResult Read(char* buf, size_t n, int wake_fd) = 0;
  // Whether input is there to read, or arrives within wait.
  virtual bool InputWithin(std::chrono::milliseconds wait) = 0;
  virtual base::Status SetMode(Mode mode) = 0;
  // Puts back the input modes found before the first SetMode.
  virtual void RestoreMode() = 0;
  virtual base::Result<Size> QuerySize() = 0;
};

// The process's own terminal: standard input for modes, size and keys, standard output for bytes.
class RealTerminal : public Terminal {
 public:
  void Write(std::string_view bytes) override;
  ReadResult Read(char* buf, size_t n, int wake_fd) override;
  bool InputWithin(std::chrono::milliseconds wait) override;
  base::Status SetMode(Mode mode) override;
  void RestoreMode() override;
  base::Result<Size> QuerySize() override;
};

// Whether standard input is a terminal whose modes can be read.
bool StdinIsTerminal();

// For fatal signals: restores the saved modes and leaves the full-screen state using only
// async-signal-safe calls.
void RestoreFromSignal();

}  // namespace cui

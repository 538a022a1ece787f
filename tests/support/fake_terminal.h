#pragma once
// A terminal for tests: records every write separately, hands out keys, answers the size.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cui/terminal.h"

namespace sktest {

class FakeTerminal : public cui::Terminal {
 public:
  void Write(std::string_view bytes) override;
  // Each queued chunk is handed out by one Read; an empty queue reads as end of input.
  cui::ReadResult Read(char* buf, size_t n, int wake_fd) override;
  // Queued input counts as arrived; nothing more arrives while waiting.
  bool InputWithin(std::chrono::milliseconds wait) override;
  base::Status SetMode(cui::Mode mode) override;
  void RestoreMode() override;
  base::Result<cui::Size> QuerySize() override;

  void QueueInput(std::string chunk);
  // Runs hook(n) at the start of the n-th Read (counted from 0), on the reading thread and
  // outside the terminal's own lock: a stand-in for what other threads do while a key is awaited.
  void OnRead(std::function<void(int)> hook);
  void SetSize(int rows, int cols);
  void FailSize(bool fail);
  // Everything written so far, joined; and the separate writes.
  std::string Output() const;
  std::vector<std::string> Writes() const;
  void ClearOutput();
  std::vector<cui::Mode> Modes() const;
  int Restores() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
  std::deque<std::string> input_;
  std::vector<cui::Mode> modes_;
  int restores_ = 0;
  int reads_ = 0;
  std::function<void(int)> on_read_;
  cui::Size size_{24, 80};
  bool fail_size_ = false;
};

}  // namespace sktest

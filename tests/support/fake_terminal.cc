/*
 * Plays a terminal from memory: queued chunks come back as input in order, while writes, mode
 * changes and restores are recorded for a test to inspect. One mutex guards this state, and the
 * getters return copies, so a test can look while another thread still uses the terminal.
 */
#include "support/fake_terminal.h"

#include <poll.h>

#include <cstring>

namespace sktest {

void FakeTerminal::Write(std::string_view bytes) {
  std::scoped_lock lock(mu_);
  writes_.emplace_back(bytes);
}

cui::ReadResult FakeTerminal::Read(char* buf, size_t n, int wake_fd) {
  std::function<void(int)> hook;
  int index = 0;
  {
    std::scoped_lock lock(mu_);
    // Copied out so that it runs without the lock and can itself call QueueInput or SetSize, which
    // take it.
    hook = on_read_;
    index = reads_++;
  }
  if (hook) hook(index);
  // A pending wake wins over queued input, which stays for the next call; the descriptor is not
  // drained here.
  if (wake_fd >= 0) {
    pollfd p{wake_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) return {0, true, 0};
  }
  std::scoped_lock lock(mu_);
  if (input_.empty()) return {0, false, 0};
  std::string& front = input_.front();
  // One call never joins two chunks: with n = 2, "abc" then "d" reads as "ab", "c", "d".
  const size_t take = std::min(n, front.size());
  std::memcpy(buf, front.data(), take);
  if (take == front.size()) input_.pop_front();
  else front.erase(0, take);
  return {static_cast<long>(take), false, 0};
}

// Answers at once, whatever the timeout.
bool FakeTerminal::InputWithin(std::chrono::milliseconds) {
  std::scoped_lock lock(mu_);
  return !input_.empty();
}

base::Status FakeTerminal::SetMode(cui::Mode mode) {
  std::scoped_lock lock(mu_);
  modes_.push_back(mode);
  return std::nullopt;
}

void FakeTerminal::RestoreMode() {
  std::scoped_lock lock(mu_);
  ++restores_;
}

base::Result<cui::Size> FakeTerminal::QuerySize() {
  std::scoped_lock lock(mu_);
  if (fail_size_) return base::Error{"Inappropriate ioctl for device"};
  return size_;
}

void FakeTerminal::QueueInput(std::string chunk) {
  std::scoped_lock lock(mu_);
  input_.push_back(std::move(chunk));
}

void FakeTerminal::OnRead(std::function<void(int)> hook) {
  std::scoped_lock lock(mu_);
  on_read_ = std::move(hook);
}

void FakeTerminal::SetSize(int rows, int cols) {
  std::scoped_lock lock(mu_);
  size_ = {rows, cols};
}

void FakeTerminal::FailSize(bool fail) {
  std::scoped_lock lock(mu_);
  fail_size_ = fail;
}

std::string FakeTerminal::Output() const {
  std::scoped_lock lock(mu_);
  std::string all;
  for (const auto& w : writes_) all += w;
  return all;
}

// Keeps the boundaries between writes, which Output joins away.
std::vector<std::string> FakeTerminal::Writes() const {
  std::scoped_lock lock(mu_);
  return writes_;
}

void FakeTerminal::ClearOutput() {
  std::scoped_lock lock(mu_);
  writes_.clear();
}

std::vector<cui::Mode> FakeTerminal::Modes() const {
  std::scoped_lock lock(mu_);
  return modes_;
}

int FakeTerminal::Restores() const {
  std::scoped_lock lock(mu_);
  return restores_;
}

}  // namespace sktest

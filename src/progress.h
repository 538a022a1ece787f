#pragma once
// How far a long transfer has come, for the message row: "Loading... 1.2 MB".
#include <chrono>
#include <cstddef>
#include <string>

// A byte count as the message row shows it, in decimal units with one decimal from a thousand
// bytes on: "512 B", "12.3 kB", "1.2 MB", "3.4 GB".
std::string ByteCount(size_t bytes);

// Decides when a transfer's count is worth showing: once bytes have been arriving for longer than
// delay, and then at most once per interval. Nothing is due before the first byte.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressMeter(Clock::duration delay = std::chrono::seconds(1),
                         Clock::duration interval = std::chrono::milliseconds(250))
      : delay_(delay), interval_(interval) {}

  // Whether the count should be shown for a read that brought bytes at now.
  bool Due(Clock::time_point now);

 private:
  Clock::duration delay_, interval_;
  bool started_ = false;
  Clock::time_point first_{};  // the first byte
  Clock::time_point shown_{};  // the count was last shown
  bool ever_shown_ = false;
};

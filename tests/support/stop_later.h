#pragma once
// A user who stops a load from another thread while a call waits: request runs on a thread of its
// own after a delay, and the test then learns how long the stopped call took to return.
#include <chrono>
#include <functional>
#include <thread>

namespace sktest {

class StopLater {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StopLater(std::function<void()> request,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(100))
      : thread_([this, request = std::move(request), delay] {
          std::this_thread::sleep_for(delay);
          requested_ = Clock::now();
          request();
        }) {}
  ~StopLater() {
    if (thread_.joinable()) thread_.join();
  }
  StopLater(const StopLater&) = delete;
  StopLater& operator=(const StopLater&) = delete;

  // How long after the request end came (the moment the stopped call returned); negative when the
  // call returned before anything was requested.
  std::chrono::milliseconds Latency(Clock::time_point end) {
    thread_.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - requested_);
  }

 private:
  Clock::time_point requested_{};  // written by the thread, read after it is joined
  std::thread thread_;
};

}  // namespace sktest

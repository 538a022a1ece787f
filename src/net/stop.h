#pragma once
// A request to stop one exchange with a server, made from another thread (the user pressed Esc,
// or a newer visit took over): every wait of the exchange (the name lookup, the connect, the TLS
// handshake, each read and write) ends as soon as it is made, with kStoppedText.
#include <atomic>
#include <string_view>

#include "base/unique_fd.h"

namespace net {

// The error text of an exchange ended by its Stop.
inline constexpr std::string_view kStoppedText = "The load was stopped";

class Stop {
 public:
  Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Asks for the stop; from any thread, any number of times.
  void Request();
  bool Requested() const { return requested_.load(std::memory_order_acquire); }
  // Readable once the stop is requested, so that a poll on a socket can wait on it too; -1 when
  // the system gave no descriptor (Requested is then the only sign).
  int fd() const { return event_.get(); }

 private:
  std::atomic<bool> requested_{false};
  base::UniqueFd event_;
};

}  // namespace net

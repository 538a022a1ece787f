#pragma once
// The listening socket every in-process test server stands on: 127.0.0.1 or ::1, a port the
// kernel picks, connections taken with a time-out.
#include <chrono>
#include <string>

#include "base/unique_fd.h"

namespace sktest {

class LoopbackListener {
 public:
  // Listens on 127.0.0.1, or on ::1 alone when ipv6 is set, so that only an IPv6 connection
  // reaches it. A listener that cannot start ends the test run: support code has no caller to
  // hand the error to.
  explicit LoopbackListener(bool ipv6 = false, int backlog = 16);

  const std::string& Port() const { return port_; }
  // The next connection (blocking, close-on-exec) once one comes within timeout; invalid when
  // none does, or once the listener is closed.
  base::UniqueFd Accept(std::chrono::milliseconds timeout);
  // Refuses further connections at once rather than leaving them queued.
  void Close() { fd_.reset(); }

 private:
  base::UniqueFd fd_;
  std::string port_;
};

// Whether this machine can listen on the IPv6 loopback address ::1.
bool HaveIpv6Loopback();
// The local port of a bound socket, IPv4 or IPv6.
std::string LocalPortOf(int fd);
// A port on 127.0.0.1 on which nothing listens (taken, then released), for "Connection refused".
std::string ClosedPort();

}  // namespace sktest

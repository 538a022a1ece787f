/*
 * Opens loopback TCP sockets on ports the kernel picks and takes their connections under a
 * time-out. Listen does the socket work and reports failure as an invalid descriptor, which the
 * constructor turns into an abort and HaveIpv6Loopback into a plain false. The binds ask for port
 * 0, so the real number has to be read back from the bound socket.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace sktest {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::cerr << "LoopbackListener: " << what << ": " << std::strerror(errno) << "\n";
  std::abort();
}

// A socket listening on a port the kernel picks; invalid when that fails. Non-blocking, so that
// a connection that goes away between the poll and the accept cannot hold the accept up.
base::UniqueFd Listen(bool ipv6, int backlog) {
  base::UniqueFd fd(
      ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fd;
  int rc = -1;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // A failed bind skips listen; either failure closes the socket, so callers need only test
  // valid().
  if (rc != 0 || ::listen(fd.get(), backlog) != 0) fd.reset();
  return fd;
}

}  // namespace

LoopbackListener::LoopbackListener(bool ipv6, int backlog) : fd_(Listen(ipv6, backlog)) {
  if (!fd_.valid()) Fail(ipv6 ? "listen on ::1" : "listen on 127.0.0.1");
  port_ = LocalPortOf(fd_.get());
}

base::UniqueFd LoopbackListener::Accept(std::chrono::milliseconds timeout) {
  if (!fd_.valid()) return {};
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
  // On Linux the new socket does not inherit the listener's non-blocking mode, so the connection
  // blocks. If the client left after the poll, accept4 fails at once instead of waiting.
  return base::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

bool HaveIpv6Loopback() { return Listen(true, 1).valid(); }

std::string LocalPortOf(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) Fail("getsockname");
  const in_port_t port = addr.ss_family == AF_INET6
                             ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                             : reinterpret_cast<const sockaddr_in&>(addr).sin_port;
  return std::to_string(ntohs(port));
}

// The temporary listener closes its socket only after the port string has been copied into the
// result.
std::string ClosedPort() { return LoopbackListener().Port(); }

}  // namespace sktest

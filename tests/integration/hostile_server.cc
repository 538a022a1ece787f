/*
 * Runs a loopback TCP server: one thread accepts connections, and each connection gets a thread
 * that runs the shared behaviour on a Peer and then closes the socket. Peer borrows the descriptor
 * and the server's stop flag, so it must not outlive either. Its waits are cut into short slices
 * with a look at the flag in between, which lets the destructor set the flag and join without
 * waiting for a silent client.
 */
#include "integration/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace sktest {
namespace {

constexpr int kStopCheckMs = 20;

[[noreturn]] void Fail(const char* what) {
  std::cerr << "HostileServer: " << what << ": " << std::strerror(errno) << "\n";
  std::abort();
}

}  // namespace

std::string Peer::ReadRequest() {
  std::string request;
  char buf[4096];
  // The cap is tested before each read, so a request without a line feed can end up to 4095 bytes
  // past 1 MiB. What came before an error or a stop is still returned.
  while (!stopping() && request.find('\n') == std::string::npos && request.size() < (1 << 20)) {
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, kStopCheckMs);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  return request;
}

bool Peer::Send(std::string_view data) {
  while (!data.empty()) {
    if (stopping()) return false;
    pollfd p{fd_, POLLOUT, 0};
    const int rc = ::poll(&p, 1, kStopCheckMs);
    if (rc < 0 && errno != EINTR) return false;
    if (rc <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    // Without MSG_DONTWAIT, a chunk larger than the free buffer space could block here, out of
    // sight of the stop flag. A partial send just shortens data for the next round.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Peer::Pause(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (stopping()) return false;
    // Pause(50ms) sleeps in three slices of 20 ms and so ends after about 60 ms.
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        d, std::chrono::milliseconds(kStopCheckMs)));
  }
  return !stopping();
}

void Peer::Reset() {
  // Lingering for zero seconds makes the later close drop unsent data and send a reset; nothing
  // happens on the wire until that close.
  const linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::string Peer::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  return std::to_string(ntohs(addr.sin_port));
}

HostileServer::HostileServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  std::signal(SIGPIPE, SIG_IGN);
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) Fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    Fail("bind");
  }
  // The port was left at zero in bind, so the kernel chose a free one, which is read back here.
  socklen_t len = sizeof addr;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Fail("getsockname");
  }
  port_ = std::to_string(ntohs(addr.sin_port));
  thread_ = std::thread([this] { Serve(); });
}

HostileServer::~HostileServer() {
  stop_ = true;
  // The accepting thread goes first: after that no handler can be added while the list is being
  // joined.
  thread_.join();
  std::scoped_lock lock(mu_);
  for (std::thread& t : handlers_) t.join();
}

void HostileServer::Serve() {
  while (!stop_) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, kStopCheckMs) <= 0 || stop_) continue;
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::scoped_lock lock(mu_);
    handlers_.emplace_back([this, fd] {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Peer peer(fd, stop_);
      behaviour_(peer);
      ::close(fd);
    });
  }
  listener_.reset();
}

}  // namespace sktest

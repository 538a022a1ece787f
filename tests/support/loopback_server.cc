#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace sktest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStopCheckMs = 50;
constexpr std::chrono::seconds kReceiveTimeout{2};
constexpr size_t kMaxRequest = 1 << 20;

// Support code has no caller to hand an error to; a server that cannot start fails the test run.
[[noreturn]] void Fail(const char* what) {
  std::cerr << "LoopbackServer: " << what << ": " << std::strerror(errno) << "\n";
  std::abort();
}

}  // namespace

base::UniqueFd TryBindLoopback(bool ipv6) {
  base::UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  if (rc != 0) fd.reset();
  return fd;
}

std::string LocalPortOf(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) Fail("getsockname");
  const in_port_t port = addr.ss_family == AF_INET6
                             ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                             : reinterpret_cast<const sockaddr_in&>(addr).sin_port;
  return std::to_string(ntohs(port));
}

bool HaveIpv6Loopback() { return TryBindLoopback(true).valid(); }

namespace {

base::UniqueFd BindLoopback(bool ipv6) {
  base::UniqueFd fd = TryBindLoopback(ipv6);
  if (!fd.valid()) Fail("bind");
  return fd;
}

// True when fd became readable before the stop flag was raised.
bool WaitReadable(int fd, const std::atomic<bool>& stop, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return !stop && ::poll(&p, 1, timeout_ms) > 0;
}

}  // namespace

LoopbackServer::LoopbackServer(Reply reply, std::string_view request_end)
    : LoopbackServer(std::move(reply), LoopbackOptions{.request_end = std::string(request_end)}) {}

LoopbackServer::LoopbackServer(Reply reply, LoopbackOptions options)
    : reply_(std::move(reply)),
      options_(std::move(options)),
      listener_(BindLoopback(options_.ipv6)) {
  if (::listen(listener_.get(), 16) != 0) Fail("listen");
  port_ = LocalPortOf(listener_.get());
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
}

std::string LoopbackServer::Port() const { return port_; }

std::vector<std::string> LoopbackServer::Requests() const {
  std::scoped_lock lock(mu_);
  return requests_;
}

void LoopbackServer::Serve() {
  for (int served = 0; served < options_.max_connections && !stop_;) {
    if (!WaitReadable(listener_.get(), stop_, kStopCheckMs)) continue;
    base::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) continue;
    ++served;
    Handle(std::move(conn));
  }
  // Refuse further connections at once rather than leaving them queued.
  listener_.reset();
}

void LoopbackServer::Handle(base::UniqueFd conn) {
  // A client that stops reading must not keep the destructor waiting.
  const timeval send_timeout{kReceiveTimeout.count(), 0};
  ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  std::string request = ReadRequest(conn.get());
  {
    std::scoped_lock lock(mu_);
    requests_.push_back(request);
  }
  SendReply(conn.get(), reply_(request));
  if (options_.hold_open) held_.push_back(std::move(conn));
}

std::string LoopbackServer::ReadRequest(int fd) {
  const std::string_view end = options_.request_end;
  const Clock::time_point deadline = Clock::now() + kReceiveTimeout;
  std::string request;
  char buf[4096];
  while (request.size() < kMaxRequest && Clock::now() < deadline) {
    if (!end.empty() && request.size() >= end.size() &&
        std::string_view(request).substr(request.size() - end.size()) == end) {
      break;
    }
    if (!WaitReadable(fd, stop_, kStopCheckMs)) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  return request;
}

void LoopbackServer::SendReply(int fd, std::string_view reply) {
  const size_t piece = options_.chunk_size == 0 ? reply.size() : options_.chunk_size;
  if (options_.chunk_size != 0) {
    // Without this the kernel may merge the pieces and the client sees one read.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  for (size_t pos = 0; pos < reply.size() && !stop_; pos += piece) {
    if (pos != 0) std::this_thread::sleep_for(options_.chunk_pause);
    std::string_view part = reply.substr(pos, piece);
    while (!part.empty()) {
      const ssize_t n = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the client went away; nothing to report to
      part.remove_prefix(static_cast<size_t>(n));
    }
  }
}

std::string ClosedPort() {
  base::UniqueFd fd = BindLoopback(false);
  return LocalPortOf(fd.get());
}

}  // namespace sktest

/*
 * Runs a caller-supplied behaviour against each accepted connection. One thread accepts and starts
 * a handler thread per connection, and the handler gives the behaviour a Peer over the socket. All
 * loops wait in short slices and recheck the shared stop flag, which lets the destructor join
 * every thread.
 */
#include "integration/hostile_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>

namespace sktest {
namespace {

constexpr std::chrono::milliseconds kStopCheck{20};

}  // namespace

void Peer::AwaitRequest() {
  while (!stopping()) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kStopCheck.count())) != 0) return;
  }
}

std::string Peer::ReadRequest() {
  std::string request;
  char buf[4096];
  // The size is tested before each read, so a request at 1048575 bytes can still grow by 4096 to
  // 1052671.
  while (!stopping() && request.find('\n') == std::string::npos && request.size() < (1 << 20)) {
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(kStopCheck.count()));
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
    const int rc = ::poll(&p, 1, static_cast<int>(kStopCheck.count()));
    if (rc < 0 && errno != EINTR) return false;
    if (rc <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    // POLLOUT promises only some room; without MSG_DONTWAIT a large send could block and miss the
    // stop flag.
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
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(d, kStopCheck));
  }
  return !stopping();
}

void Peer::Reset() {
  // A zero linger time only arms the reset; it goes out when the descriptor is closed, after the
  // behaviour returns.
  const linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::string Peer::LocalPort() const { return LocalPortOf(fd_); }

HostileServer::HostileServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  // Process-wide, and not restored by the destructor.
  std::signal(SIGPIPE, SIG_IGN);
  thread_ = std::thread([this] { Serve(); });
}

HostileServer::~HostileServer() {
  stop_ = true;
  // The accept thread goes first, so handlers_ can no longer grow while it is walked.
  thread_.join();
  std::scoped_lock lock(mu_);
  for (std::thread& t : handlers_) t.join();
}

void HostileServer::Serve() {
  while (!stop_) {
    base::UniqueFd conn = listener_.Accept(kStopCheck);
    if (!conn.valid() || stop_) continue;
    ++connections_;
    std::scoped_lock lock(mu_);
    // The closure owns the descriptor, keeping it open until the behaviour returns.
    handlers_.emplace_back([this, conn = std::move(conn)] {
      const int one = 1;
      ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Peer peer(conn.get(), stop_);
      behaviour_(peer);
    });
  }
  listener_.Close();
}

}  // namespace sktest

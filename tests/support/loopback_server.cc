/*
 * Answers TCP connections one after another on a single background thread: accept, read a request,
 * record it, compute the reply, send it, then close or keep the connection. The destructor raises
 * stop_ and joins that thread; the short accept wait and the limits on receiving and sending are
 * there to keep that join brief. mu_ guards the recorded requests, which tests may read meanwhile.
 */
#include "support/loopback_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace sktest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kStopCheck{50};
constexpr std::chrono::seconds kReceiveTimeout{2};
constexpr size_t kMaxRequest = 1 << 20;

// True when fd became readable before the stop flag was raised.
bool WaitReadable(int fd, const std::atomic<bool>& stop, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  return !stop && ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

LoopbackServer::LoopbackServer(Reply reply, std::string_view request_end)
    : LoopbackServer(std::move(reply), LoopbackOptions{.request_end = std::string(request_end)}) {}

// The listener reads options_, not the parameter, which has been moved from by then; options_ must
// therefore stay declared before listener_.
LoopbackServer::LoopbackServer(Reply reply, LoopbackOptions options)
    : reply_(std::move(reply)), options_(std::move(options)), listener_(options_.ipv6) {
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
}

std::string LoopbackServer::Port() const { return listener_.Port(); }

std::vector<std::string> LoopbackServer::Requests() const {
  std::scoped_lock lock(mu_);
  return requests_;
}

void LoopbackServer::Serve() {
  for (int served = 0; served < options_.max_connections && !stop_;) {
    base::UniqueFd conn = listener_.Accept(kStopCheck);
    if (!conn.valid() || stop_) continue;
    ++served;
    Handle(std::move(conn));
  }
  // Refuse further connections at once rather than leaving them queued.
  listener_.Close();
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
  // The request is recorded before the reply is made, so a client that has its answer will find
  // its request in Requests(). The lock is already released, so reply_ may call Requests() itself.
  SendReply(conn.get(), reply_(request));
  if (options_.hold_open) held_.push_back(std::move(conn));
}

std::string LoopbackServer::ReadRequest(int fd) {
  const std::string_view end = options_.request_end;
  // One deadline covers the whole request, so a client that trickles bytes cannot extend it.
  const Clock::time_point deadline = Clock::now() + kReceiveTimeout;
  std::string request;
  char buf[4096];
  while (request.size() < kMaxRequest && Clock::now() < deadline) {
    // Only the tail is compared: with "\n", "a\nb" is not complete, while "a\nb\n" is.
    if (!end.empty() && request.size() >= end.size() &&
        std::string_view(request).substr(request.size() - end.size()) == end) {
      break;
    }
    if (!WaitReadable(fd, stop_, kStopCheck)) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  return request;
}

void LoopbackServer::SendReply(int fd, std::string_view reply) {
  // A 10-byte reply with chunk_size 4 goes out as 4, 4 and 2 bytes with two pauses. An empty reply
  // makes piece 0, but the loop below then never starts.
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
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test process.
      const ssize_t n = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the client went away; nothing to report to
      part.remove_prefix(static_cast<size_t>(n));
    }
  }
}

}  // namespace sktest

#include "net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// No address gets less than this, so that one slow route cannot starve the next of a fair try
// while a name with many addresses still fits in the budget.
constexpr milliseconds kMinAttempt{300};
constexpr size_t kReadChunk = 256 << 10;

// When the system gave a Stop no descriptor, a wait looks at it this often.
constexpr milliseconds kStopCheck{20};
// What the connect helpers return, in place of an errno, when the stop was requested.
constexpr int kStoppedErr = -1;

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

base::Error Stopped() { return base::Error{std::string(kStoppedText)}; }
bool IsStopped(const Stop* stop) { return stop != nullptr && stop->Requested(); }

milliseconds Until(Clock::time_point deadline) {
  return std::max(milliseconds(0),
                  std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// Rounded up: a wait that ended a fraction of a millisecond early would count as timed out.
int PollTimeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<milliseconds::rep>(left, 0, INT_MAX));
}

// Waits for events on fd until deadline, or until stop is requested: poll watches the stop's
// descriptor beside fd (one of -1 is ignored), and without one it looks every kStopCheck.
Ready PollUntil(int fd, short events, Clock::time_point deadline, const Stop* stop) {
  for (;;) {
    if (IsStopped(stop)) return Ready::kStopped;
    const int stop_fd = stop != nullptr ? stop->fd() : -1;
    pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int timeout = PollTimeout(deadline);
    const bool sliced = stop != nullptr && stop_fd < 0 && timeout > kStopCheck.count();
    if (sliced) timeout = static_cast<int>(kStopCheck.count());
    const int rc = ::poll(p, 2, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Ready::kFailed;
    }
    if (p[1].revents != 0) return Ready::kStopped;
    if (p[0].revents != 0) return Ready::kReady;
    if (!sliced) return Ready::kTimedOut;
  }
}

std::atomic<Resolver> the_resolver{nullptr};

// The lookup's failure in the resolver's words; EAI_SYSTEM only says "System error", the real
// reason being in errno.
base::Error LookupError(int rc, int err) {
  return base::Error{rc == EAI_SYSTEM ? std::strerror(err) : ::gai_strerror(rc)};
}

// One lookup on a thread of its own, shared with it: whichever lets go last frees it and the
// list, so a lookup given up is freed by its thread once the resolver returns.
struct Lookup {
  ~Lookup() {
    if (found != nullptr) ::freeaddrinfo(found);
  }
  std::string host, port;
  base::UniqueFd done;  // readable once the answer is in
  std::mutex mu;
  int rc = 0, error = 0;
  addrinfo* found = nullptr;
};

// The addresses of host:port. A numeric address is read in place; a name is looked up on a
// thread of its own, waited for until bound has passed or stop is requested.
base::Result<AddrList> Resolve(std::string_view host, std::string_view port, milliseconds bound,
                               const Stop* stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  const std::string h(host), p(port);
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &found);
  if (rc == 0) return AddrList(found);
  if (rc != EAI_NONAME) return LookupError(rc, errno);

  auto lookup = std::make_shared<Lookup>();
  lookup->host = h;
  lookup->port = p;
  lookup->done.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!lookup->done.valid()) return base::Error{std::strerror(errno)};
  Resolver resolve = the_resolver.load();
  if (resolve == nullptr) resolve = ::getaddrinfo;
  hints.ai_flags = 0;
  try {
    std::thread([lookup, resolve, hints] {
      addrinfo* list = nullptr;
      const int got = resolve(lookup->host.c_str(), lookup->port.c_str(), &hints, &list);
      const int err = errno;
      {
        std::scoped_lock lock(lookup->mu);
        lookup->rc = got;
        lookup->error = err;
        lookup->found = list;
      }
      const uint64_t one = 1;
      (void)!::write(lookup->done.get(), &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    return base::Error{e.code().message()};
  }
  const Ready ready = PollUntil(lookup->done.get(), POLLIN, Clock::now() + bound, stop);
  if (ready == Ready::kTimedOut) return base::Error{std::string(kLookupTimedOutText)};
  if (base::Status err = WaitError(ready)) return *err;
  std::scoped_lock lock(lookup->mu);
  if (lookup->rc != 0) return LookupError(lookup->rc, lookup->error);
  return AddrList(std::exchange(lookup->found, nullptr));
}

// Begins a non-blocking connect to addr into out. Returns 0 when it is under way or done, else
// the errno of the failure.
int StartConnect(const addrinfo& addr, base::UniqueFd& out) {
  base::UniqueFd fd(
      ::socket(addr.ai_family, addr.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, addr.ai_protocol));
  if (!fd.valid()) return errno;
  if (::connect(fd.get(), addr.ai_addr, addr.ai_addrlen) != 0 && errno != EINPROGRESS) return errno;
  out = std::move(fd);
  return 0;
}

// Waits until deadline for the connect StartConnect began on fd, and makes fd blocking. Returns
// 0, the errno of the failure, or kStoppedErr.
int FinishConnect(int fd, Clock::time_point deadline, const Stop* stop) {
  switch (PollUntil(fd, POLLOUT, deadline, stop)) {
    case Ready::kReady:
      break;
    case Ready::kTimedOut:
      return ETIMEDOUT;
    case Ready::kStopped:
      return kStoppedErr;
    case Ready::kFailed:
      return errno;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  if (err != 0) return err;
  // Callers read and write with plain blocking calls (TLS libraries included).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return errno;
  return 0;
}

// One connect to addr, given up at deadline. Returns 0, the errno of the failure or
// kStoppedErr.
int ConnectOne(const addrinfo& addr, Clock::time_point deadline, const Stop* stop,
               base::UniqueFd& out) {
  base::UniqueFd fd;
  if (int err = StartConnect(addr, fd)) return err;
  if (int err = FinishConnect(fd.get(), deadline, stop)) return err;
  out = std::move(fd);
  return 0;
}

// For messages: "30 seconds", "1 second", "200 milliseconds".
std::string DescribeDuration(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + (ms == 1 ? " millisecond" : " milliseconds");
}

// The one attempt DialAhead started, until a Dial takes or drops it. Never destroyed: a
// visit may still dial while the program exits.
struct Ahead {
  std::mutex mu;
  std::string host, port;
  Clock::time_point began;
  base::UniqueFd fd;
};

Ahead& TheAhead() {
  static Ahead* const ahead = new Ahead;
  return *ahead;
}

// The attempt DialAhead started for host:port, finished within deadline; nothing when there is
// none, it is stale, or it failed.
base::UniqueFd TakeAhead(std::string_view host, std::string_view port, Clock::time_point deadline,
                         const Stop* stop) {
  base::UniqueFd fd;
  {
    Ahead& a = TheAhead();
    std::scoped_lock lock(a.mu);
    if (!a.fd.valid()) return fd;
    const bool same = a.host == host && a.port == port && Clock::now() - a.began <= kAheadFresh;
    fd = std::move(a.fd);  // taken or dropped: either way it serves no other Dial
    if (!same) return base::UniqueFd();
  }
  if (FinishConnect(fd.get(), deadline, stop) != 0) return base::UniqueFd();
  return fd;
}

// Keeps one read loop within its ReadLimits: wait for data until WaitUntil(), then report what
// arrived (0 for nothing) to Received.
class ReadGuard {
 public:
  explicit ReadGuard(const ReadLimits& limits);
  Clock::time_point WaitUntil() const { return std::min(idle_end_, window_end_); }
  // Counts n more bytes and tells the progress callback; the error when a bound is broken (n = 0
  // after a wait that timed out).
  base::Status Received(size_t n);

 private:
  const ReadLimits& limits_;
  size_t total_ = 0;
  size_t in_window_ = 0;
  Clock::time_point idle_end_;
  Clock::time_point window_end_;
};

ReadGuard::ReadGuard(const ReadLimits& limits)
    : limits_(limits),
      idle_end_(Clock::now() + limits.idle),
      window_end_(Clock::time_point::max()) {}

base::Status ReadGuard::Received(size_t n) {
  const Clock::time_point now = Clock::now();
  total_ += n;
  in_window_ += n;
  if (total_ > limits_.max_bytes) {
    return base::Error{"The reply is larger than " + base::SizeText(limits_.max_bytes)};
  }
  if (n > 0) {
    idle_end_ = now + limits_.idle;
    // The first window opens with the first byte: a server may think before it answers.
    if (total_ == n) window_end_ = now + limits_.window;
  } else if (now >= idle_end_) {
    return base::Error{"The server sent nothing for " + DescribeDuration(limits_.idle)};
  }
  if (now >= window_end_) {
    if (in_window_ < limits_.window_floor) {
      return base::Error{"The server is too slow: less than " + base::SizeText(limits_.window_floor) +
                         " in " + DescribeDuration(limits_.window)};
    }
    in_window_ = 0;
    window_end_ = now + limits_.window;
  }
  if (n > 0 && limits_.progress) limits_.progress(total_);
  return std::nullopt;
}

// A plain TCP socket, read and written without blocking whatever its mode.
class SocketStream final : public Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  int fd() const override { return fd_; }

  base::Result<IoStep> Read(std::span<char> into) override {
    const ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    if (n >= 0) return IoStep{static_cast<size_t>(n), IoStep::Wait::kNone};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      return IoStep{0, IoStep::Wait::kRead};
    }
    return base::Error{std::strerror(errno)};
  }

  // A peer that has gone away is an error, never a SIGPIPE.
  base::Result<IoStep> Write(std::string_view data) override {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return IoStep{static_cast<size_t>(n), IoStep::Wait::kWrite};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      return IoStep{0, IoStep::Wait::kWrite};
    }
    return base::Error{std::strerror(errno)};
  }

 private:
  int fd_;
};

}  // namespace

void DialAhead(std::string_view host, std::string_view port) {
  if (CheckPort(port)) return;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // never a lookup that could wait
  addrinfo* found = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), std::string(port).c_str(), &hints, &found) != 0) {
    return;
  }
  const AddrList list(found);
  base::UniqueFd fd;
  if (StartConnect(*found, fd) != 0) return;
  Ahead& a = TheAhead();
  std::scoped_lock lock(a.mu);
  a.host = host;
  a.port = port;
  a.began = Clock::now();
  a.fd = std::move(fd);
}

void SetResolverForTesting(Resolver resolver) { the_resolver.store(resolver); }

base::Result<base::UniqueFd> Dial(std::string_view host, std::string_view port,
                                  std::chrono::milliseconds budget, const Stop* stop,
                                  std::chrono::milliseconds lookup) {
  if (base::Status err = CheckPort(port)) return *err;
  if (IsStopped(stop)) return Stopped();
  // The attempt ahead is for a numeric address, which needs no lookup: it has the whole budget.
  if (base::UniqueFd ahead = TakeAhead(host, port, Clock::now() + budget, stop); ahead.valid()) {
    return ahead;
  }
  auto list = Resolve(host, port, lookup, stop);
  if (!list) return list.error();
  const Clock::time_point deadline = Clock::now() + budget;

  size_t left = 0;
  for (const addrinfo* a = list->get(); a != nullptr; a = a->ai_next) ++left;
  int last_error = ETIMEDOUT;
  for (const addrinfo* a = list->get(); a != nullptr; a = a->ai_next, --left) {
    const milliseconds remaining = Until(deadline);
    if (remaining <= milliseconds(0)) {
      last_error = ETIMEDOUT;
      break;
    }
    const milliseconds share =
        std::min(remaining, std::max(kMinAttempt, remaining / static_cast<int>(left)));
    base::UniqueFd fd;
    last_error = ConnectOne(*a, Clock::now() + share, stop, fd);
    if (last_error == 0) return fd;
    if (last_error == kStoppedErr) return Stopped();
  }
  return base::Error{std::strerror(last_error)};
}

Ready WaitReady(int fd, IoStep::Wait wait, Clock::time_point deadline, const Stop* stop) {
  return PollUntil(fd, wait == IoStep::Wait::kWrite ? POLLOUT : POLLIN, deadline, stop);
}

base::Status WaitError(Ready ready) {
  switch (ready) {
    case Ready::kReady:
      return std::nullopt;
    case Ready::kTimedOut:
      return base::Error{std::strerror(ETIMEDOUT)};
    case Ready::kStopped:
      return Stopped();
    case Ready::kFailed:
      break;
  }
  return base::Error{std::strerror(errno)};
}

base::Status SendAll(Stream& stream, std::string_view data, std::chrono::milliseconds idle,
                     const Stop* stop) {
  while (!data.empty()) {
    if (IsStopped(stop)) return Stopped();
    auto step = stream.Write(data);
    if (!step) return step.error();
    if (step->n > 0) {
      data.remove_prefix(step->n);
      continue;
    }
    if (base::Status err =
            WaitError(WaitReady(stream.fd(), step->wait, Clock::now() + idle, stop))) {
      return *err;
    }
  }
  return std::nullopt;
}

base::Status SendAll(int fd, std::string_view data, std::chrono::milliseconds idle,
                     const Stop* stop) {
  SocketStream stream(fd);
  return SendAll(stream, data, idle, stop);
}

std::optional<std::string> CanonicalIpv6(std::string_view text) {
  in6_addr addr{};
  if (::inet_pton(AF_INET6, std::string(text).c_str(), &addr) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  if (::inet_ntop(AF_INET6, &addr, out, sizeof out) == nullptr) return std::nullopt;
  return std::string(out);
}

std::string AddressHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  std::string out;
  out.reserve(host.size() + 2);
  out.append("[").append(host).append("]");
  return out;
}

base::Status CheckPort(std::string_view port) {
  // A service name ("gopher") is the resolver's to look up; anything else is a number, which the
  // resolver would read with sign and blanks and wrap modulo 65536.
  if (!port.empty() && std::isalpha(static_cast<unsigned char>(port[0]))) return std::nullopt;
  return CheckPortNumber(port);
}

base::Status CheckPortNumber(std::string_view port) {
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 ||
      value > 65535) {
    return base::Error{"Invalid port " + base::Quote(port) +
                       ": a port is a number from 1 to 65535"};
  }
  return std::nullopt;
}

base::Result<std::string> ReadAll(int fd, std::chrono::milliseconds idle, size_t max_bytes) {
  ReadLimits limits;
  limits.idle = idle;
  limits.max_bytes = max_bytes;
  return ReadAll(fd, limits);
}

void ReplyBuffer::Free::operator()(char* p) const { std::free(p); }

bool ReplyBuffer::Resize(size_t cap) {
  char* p = static_cast<char*>(std::realloc(buf_.get(), cap));
  if (p == nullptr) return false;
  (void)buf_.release();
  buf_.reset(p);
  cap_ = cap;
  return true;
}

base::Status ReplyBuffer::Reserve(size_t n) {
  if (n <= cap_) return std::nullopt;
  if (!Resize(n)) return base::Error{std::strerror(ENOMEM)};
  exact_ = true;
  return std::nullopt;
}

base::Result<std::span<char>> ReplyBuffer::Room(size_t max_bytes) {
  const size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  // Reads go in pieces of kReadChunk at least, except into a block sized by Reserve, which is
  // filled to its end first, and at the limit.
  const bool grow = exact_ ? len_ == cap_ : cap_ - len_ < kReadChunk;
  if (grow && cap_ < limit) {
    const size_t grown = std::min(limit, std::max(cap_ * 2, len_ + kReadChunk));
    if (!Resize(grown)) return base::Error{std::strerror(ENOMEM)};
    exact_ = false;
  }
  size_t room = cap_ - len_;
  const size_t left = max_bytes - std::min(max_bytes, len_);
  if (left < room) room = left + 1;
  return std::span<char>(buf_.get() + len_, room);
}

base::Status ReplyBuffer::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    auto room = Room(SIZE_MAX);
    if (!room) return room.error();
    const size_t n = std::min(room->size(), bytes.size());
    std::memcpy(room->data(), bytes.data(), n);
    Grew(n);
    bytes.remove_prefix(n);
  }
  return std::nullopt;
}

base::Bytes ReplyBuffer::Release() {
  base::Bytes out = base::Bytes::Adopt(buf_.release(), len_, cap_);
  out.shrink_to_fit();
  cap_ = len_ = 0;
  exact_ = false;
  return out;
}

base::Result<base::Bytes> ReadReply(Stream& stream, const ReadLimits& limits) {
  ReplyBuffer buf;
  ReadGuard guard(limits);
  for (;;) {
    // Looked at before every read too: a fast server never leaves the loop a wait to end.
    if (IsStopped(limits.stop)) return Stopped();
    // A read comes first: a TLS session may hold decrypted bytes that no poll would announce.
    auto room = buf.Room(limits.max_bytes);
    if (!room) return room.error();
    auto step = stream.Read(*room);
    if (!step) return step.error();
    if (step->n > 0) {
      buf.Grew(step->n);
      if (base::Status err = guard.Received(step->n)) return *err;
      if (limits.arrived) {
        if (base::Status err = limits.arrived(buf.view())) return *err;
        buf.Clear();  // the next read reuses the room
      }
      continue;
    }
    if (step->wait == IoStep::Wait::kNone) break;  // the peer closed
    Clock::time_point until = guard.WaitUntil();
    const bool ticking = limits.arrived && limits.tick.count() > 0;
    if (ticking) until = std::min(until, Clock::now() + limits.tick);
    const Ready ready = WaitReady(stream.fd(), step->wait, until, limits.stop);
    if (ready == Ready::kTimedOut && ticking && Clock::now() < guard.WaitUntil()) {
      if (base::Status err = limits.arrived({})) return *err;
      continue;
    }
    // Silence is the guard's to judge: it may only have ended a window.
    if (base::Status err = ready == Ready::kTimedOut ? guard.Received(0) : WaitError(ready)) {
      return *err;
    }
  }
  return buf.Release();
}

base::Result<std::string> ReadAll(Stream& stream, const ReadLimits& limits) {
  auto reply = ReadReply(stream, limits);
  if (!reply) return reply.error();
  return std::move(*reply).TakeString();
}

base::Result<base::Bytes> ReadReply(int fd, const ReadLimits& limits) {
  SocketStream stream(fd);
  return ReadReply(stream, limits);
}

base::Result<std::string> ReadAll(int fd, const ReadLimits& limits) {
  SocketStream stream(fd);
  return ReadAll(stream, limits);
}

}  // namespace net

#include "net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "net/tls.h"
#include "support/loopback_listener.h"
#include "support/loopback_server.h"
#include "support/stop_later.h"

namespace {

using std::chrono::milliseconds;

TEST(Dial, ConnectsABlockingCloseOnExecSocket) {
  sktest::LoopbackServer server([](std::string_view req) { return "got " + std::string(req); });
  auto fd = net::Dial("127.0.0.1", server.Port(), milliseconds(2000));
  ASSERT_TRUE(fd) << fd.error().message;
  EXPECT_EQ(0, ::fcntl(fd->get(), F_GETFL) & O_NONBLOCK);
  EXPECT_NE(0, ::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);

  ASSERT_FALSE(net::SendAll(fd->get(), "ping\n"));
  auto reply = net::ReadAll(fd->get(), milliseconds(2000), 1000);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ("got ping\n", reply.value());
}

TEST(Dial, ConnectsToAnIpv6Literal) {
  if (!sktest::HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address";
  // The server listens on ::1 alone: only an IPv6 connection can reach it.
  sktest::LoopbackServer server([](std::string_view req) { return "got " + std::string(req); },
                                sktest::LoopbackOptions{.ipv6 = true});
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "connected ahead" : "dialled");
    if (ahead) net::DialAhead("::1", server.Port());
    auto fd = net::Dial("::1", server.Port(), milliseconds(2000));
    ASSERT_TRUE(fd) << fd.error().message;
    ASSERT_FALSE(net::SendAll(fd->get(), "ping\n"));
    auto reply = net::ReadAll(fd->get(), milliseconds(2000), 1000);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ("got ping\n", reply.value());
  }
  EXPECT_EQ(2u, server.Requests().size());
}

TEST(CanonicalIpv6, OneFormForEveryWayOfWritingAnAddress) {
  EXPECT_EQ("::1", net::CanonicalIpv6("0:0:0:0:0:0:0:1"));
  EXPECT_EQ("2001:db8::a", net::CanonicalIpv6("2001:DB8:0::A"));
  EXPECT_EQ("::ffff:127.0.0.1", net::CanonicalIpv6("::FFFF:127.0.0.1"));
  for (std::string_view bad :
       {"", "127.0.0.1", "[::1]", "fe80::1%eth0", "::g", "1:2:3:4:5:6:7:8:9"}) {
    EXPECT_EQ(std::nullopt, net::CanonicalIpv6(bad)) << bad;
  }
  EXPECT_EQ("[::1]", net::AddressHost("::1"));
  EXPECT_EQ("host.example", net::AddressHost("host.example"));
}

TEST(Dial, RefusedPortGivesThePlatformText) {
  auto fd = net::Dial("127.0.0.1", sktest::ClosedPort(), milliseconds(2000));
  ASSERT_FALSE(fd);
  EXPECT_EQ(std::strerror(ECONNREFUSED), fd.error().message);
}

TEST(Dial, LookupFailureGivesTheResolverText) {
  // A service name that does not exist fails inside the resolver without asking any server.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo("127.0.0.1", "no-such-service", &hints, &res);
  ASSERT_NE(0, rc);

  auto fd = net::Dial("127.0.0.1", "no-such-service", milliseconds(2000));
  ASSERT_FALSE(fd);
  EXPECT_EQ(::gai_strerror(rc), fd.error().message);
}

// A listener on a free loopback port, its connections taken one at a time by the test.
struct Listener {
  explicit Listener(int backlog = 8) : socket(false, backlog), port(socket.Port()) {}
  // The next connection made to it, or an invalid one when none is waiting.
  base::UniqueFd Take() { return socket.Accept(milliseconds(0)); }
  sktest::LoopbackListener socket;
  std::string port;
};

TEST(Dial, GivesUpWhenTheBudgetRunsOut) {
  // A listener that never accepts and has a backlog of zero leaves later handshakes unanswered.
  const Listener listener(0);
  const std::string& port = listener.port;

  std::vector<base::UniqueFd> queued;
  for (int i = 0; i < 8; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto fd = net::Dial("127.0.0.1", port, milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    if (fd) {
      queued.push_back(std::move(fd.value()));
      continue;
    }
    EXPECT_EQ(std::strerror(ETIMEDOUT), fd.error().message);
    EXPECT_GE(took, milliseconds(250));
    EXPECT_LT(took, milliseconds(1500));
    return;
  }
  GTEST_SKIP() << "this network stack accepts every handshake into the backlog";
}

TEST(Dial, ZeroBudgetTimesOut) {
  sktest::LoopbackServer server([](std::string_view) { return std::string(); });
  auto fd = net::Dial("127.0.0.1", server.Port(), milliseconds(0));
  ASSERT_FALSE(fd);
  EXPECT_EQ(std::strerror(ETIMEDOUT), fd.error().message);
}

TEST(Dial, RefusesPortsOutsideTheRange) {
  // The resolver reads "72836" as 72836 mod 65536; the server on the wrapped port must not answer.
  sktest::LoopbackServer server([](std::string_view) { return std::string("wrong page"); });
  const std::string wrapped = std::to_string(std::stoi(server.Port()) + 65536);
  for (const std::string& port : {wrapped, std::string("0"), std::string("65536"), std::string(""),
                                  std::string("-1"), std::string("+80"), std::string(" 80"),
                                  std::string("80 "), std::string("99999999999999999999")}) {
    SCOPED_TRACE(port);
    auto fd = net::Dial("127.0.0.1", port, milliseconds(2000));
    ASSERT_FALSE(fd);
    EXPECT_EQ("Invalid port \"" + port + "\": a port is a number from 1 to 65535",
              fd.error().message);
  }
  EXPECT_TRUE(server.Requests().empty());
  for (std::string_view port : {"1", "65535", "070"}) EXPECT_FALSE(net::CheckPort(port)) << port;
}

// Both ends of a connected local stream, for reading and writing without a server.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    ours.reset(fds[0]);
    theirs.reset(fds[1]);
  }
  base::UniqueFd ours, theirs;
};

// What the first byte read from fd within a second says: 'x' for the byte, 0 for the end.
int FirstByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 1000) != 1) return -1;
  char c = 0;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 1 ? c : n == 0 ? 0 : -1;
}

TEST(DialAhead, TheNextDialForTheSameAddressTakesTheConnectionOver) {
  Listener server;
  net::DialAhead("127.0.0.1", server.port);
  auto fd = net::Dial("127.0.0.1", server.port, milliseconds(2000));
  ASSERT_TRUE(fd) << fd.error().message;
  EXPECT_EQ(0, ::fcntl(fd->get(), F_GETFL) & O_NONBLOCK);
  base::UniqueFd conn = server.Take();
  ASSERT_TRUE(conn.valid());
  EXPECT_FALSE(server.Take().valid());  // one connection, not two
  ASSERT_FALSE(net::SendAll(fd->get(), "x"));
  EXPECT_EQ('x', FirstByte(conn.get()));
}

TEST(DialAhead, ADialForAnotherAddressDropsIt) {
  Listener first, second;
  net::DialAhead("127.0.0.1", first.port);
  auto other = net::Dial("127.0.0.1", second.port, milliseconds(2000));
  ASSERT_TRUE(other) << other.error().message;
  base::UniqueFd dropped = first.Take();
  ASSERT_TRUE(dropped.valid());
  EXPECT_EQ(0, FirstByte(dropped.get()));  // closed without a byte
  // Nor does a later Dial for the first address get it.
  auto again = net::Dial("127.0.0.1", first.port, milliseconds(2000));
  ASSERT_TRUE(again) << again.error().message;
  base::UniqueFd fresh = first.Take();
  ASSERT_TRUE(fresh.valid());
  ASSERT_FALSE(net::SendAll(again->get(), "x"));
  EXPECT_EQ('x', FirstByte(fresh.get()));
}

TEST(DialAhead, AFailedOrStaleAttemptLeavesDialToConnectAfresh) {
  const std::string closed = sktest::ClosedPort();
  net::DialAhead("127.0.0.1", closed);
  auto refused = net::Dial("127.0.0.1", closed, milliseconds(2000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::strerror(ECONNREFUSED), refused.error().message);

  Listener server;
  net::DialAhead("127.0.0.1", server.port);
  std::this_thread::sleep_for(net::kAheadFresh + milliseconds(100));
  auto fd = net::Dial("127.0.0.1", server.port, milliseconds(2000));
  ASSERT_TRUE(fd) << fd.error().message;
  base::UniqueFd stale = server.Take(), fresh = server.Take();
  ASSERT_TRUE(stale.valid());
  ASSERT_TRUE(fresh.valid());
  ASSERT_FALSE(net::SendAll(fd->get(), "x"));
  EXPECT_EQ(0, FirstByte(stale.get()));
  EXPECT_EQ('x', FirstByte(fresh.get()));
}

TEST(DialAhead, ATlsDialTakesTheConnectionOverToo) {
  Listener server;  // takes the connection and says nothing: the handshake runs out of time
  net::DialAhead("127.0.0.1", server.port);
  auto conn = net::TlsDial("127.0.0.1", server.port, {.handshake = milliseconds(300)});
  ASSERT_FALSE(conn);
  EXPECT_EQ(std::strerror(ETIMEDOUT), conn.error().message);
  base::UniqueFd taken = server.Take();
  ASSERT_TRUE(taken.valid());
  EXPECT_FALSE(server.Take().valid());  // one connection, not two
  EXPECT_EQ(0x16, FirstByte(taken.get()));  // the handshake record came over it
}

TEST(DialAhead, NamesAreNotLookedUp) {
  Listener server;
  net::DialAhead("localhost", server.port);
  EXPECT_FALSE(server.Take().valid());
}

TEST(SendAll, PeerGoneIsAnErrorNotASignal) {
  Pair p;
  p.theirs.reset();
  base::Status err = net::SendAll(p.ours.get(), "hello");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::strerror(EPIPE), err->message);
}

TEST(SendAll, APeerThatTakesNothingIsGivenUp) {
  Pair p;
  // More than the socket buffers hold, and nobody reads.
  base::Status err = net::SendAll(p.ours.get(), std::string(16 << 20, 'x'), milliseconds(200));
  ASSERT_TRUE(err);
  EXPECT_EQ(std::strerror(ETIMEDOUT), err->message);
}

TEST(SendAll, SendsMoreThanTheSocketBuffer) {
  Pair p;
  const std::string big(4 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    auto all = net::ReadAll(p.theirs.get(), milliseconds(5000), big.size());
    if (all) got = std::move(all.value());
  });
  EXPECT_FALSE(net::SendAll(p.ours.get(), big));
  p.ours.reset();
  reader.join();
  EXPECT_EQ(big.size(), got.size());
}

TEST(ReplyBuffer, HandsOverEveryByteInOrder) {
  // Odd-sized pieces, so that neither the reads nor the hand-over line up with pages.
  std::string want;
  net::ReplyBuffer buf;
  for (size_t i = 0; want.size() < (3u << 20) + 4321; ++i) {
    auto room = buf.Room(64u << 20);
    ASSERT_TRUE(room);
    const size_t n = std::min<size_t>(room->size(), 1000 + i * 7919 % 70000);
    for (size_t k = 0; k < n; ++k) (*room)[k] = static_cast<char>((want.size() + k) * 131 % 251);
    want.append(room->data(), n);
    buf.Grew(n);
  }
  EXPECT_EQ(want.size(), buf.size());
  const std::string got = buf.Take();
  EXPECT_TRUE(got == want);
  EXPECT_EQ(0u, buf.size());
  EXPECT_EQ("", buf.Take());

  // Released, the reply is the block it was read into.
  ASSERT_FALSE(buf.Append(want));
  const char* block = buf.view().data();
  const base::Bytes released = buf.Release();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(block, released.data());  // a shrinking realloc, which the sanitizers copy
#else
  (void)block;
#endif
  EXPECT_TRUE(released == want);
  EXPECT_EQ(0u, buf.size());

  // Never room for more than one byte past the limit.
  net::ReplyBuffer small;
  auto room = small.Room(10);
  ASSERT_TRUE(room);
  EXPECT_EQ(11u, room->size());
  small.Grew(4);
  EXPECT_EQ(7u, small.Room(10)->size());
}

TEST(ReadAll, ReadsUntilThePeerCloses) {
  Pair p;
  const std::string data("a\0b\r\nc", 6);
  ASSERT_FALSE(net::SendAll(p.theirs.get(), data));
  p.theirs.reset();
  auto got = net::ReadAll(p.ours.get(), milliseconds(1000), 6);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(data, got.value());
}

TEST(ReadAll, HandsEachReadOverAsItArrivesAndKeepsNothing) {
  Pair p;
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  std::thread writer([&] {
    (void)net::SendAll(p.theirs.get(), big);
    p.theirs.reset();
  });
  net::ReadLimits limits;
  limits.idle = milliseconds(5000);
  std::string seen;
  size_t reads = 0, told = 0;
  limits.progress = [&](size_t total) { told = total; };
  limits.arrived = [&](std::string_view fresh) -> base::Status {
    EXPECT_FALSE(fresh.empty());
    seen.append(fresh);
    ++reads;
    EXPECT_EQ(told, seen.size());  // progress first, then the bytes it counted
    return std::nullopt;
  };
  auto got = net::ReadAll(p.ours.get(), limits);
  writer.join();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ("", *got);
  EXPECT_TRUE(seen == big);
  EXPECT_GT(reads, 1u);

  // The bounds still hold, and the taker can end the exchange with an error of its own.
  Pair q;
  ASSERT_FALSE(net::SendAll(q.theirs.get(), "0123456789"));
  q.theirs.reset();
  limits.max_bytes = 4;
  limits.arrived = [](std::string_view) -> base::Status { return std::nullopt; };
  auto over = net::ReadAll(q.ours.get(), limits);
  ASSERT_FALSE(over);
  EXPECT_EQ("The reply is larger than 4 bytes", over.error().message);
  Pair r;
  ASSERT_FALSE(net::SendAll(r.theirs.get(), "bad header"));
  limits.max_bytes = 100;
  limits.arrived = [](std::string_view) -> base::Status { return base::Error{"refused"}; };
  auto refused = net::ReadAll(r.ours.get(), limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ("refused", refused.error().message);
}

TEST(ReadAll, TicksWhileNothingComesAndStillJudgesSilence) {
  // A few bytes, then silence: the taker hears of the silence every tick without the idle
  // bound moving, and the idle bound still ends the exchange.
  Pair p;
  ASSERT_FALSE(net::SendAll(p.theirs.get(), "abc"));
  net::ReadLimits limits;
  limits.idle = milliseconds(300);
  limits.tick = milliseconds(40);
  std::string seen;
  int ticks = 0;
  limits.arrived = [&](std::string_view fresh) -> base::Status {
    if (fresh.empty()) ++ticks;
    seen.append(fresh);
    return std::nullopt;
  };
  const auto start = std::chrono::steady_clock::now();
  auto got = net::ReadAll(p.ours.get(), limits);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ("The server sent nothing for 300 milliseconds", got.error().message);
  EXPECT_EQ("abc", seen);
  EXPECT_GE(ticks, 4);
  EXPECT_LT(took, milliseconds(2000));
  // A tick's error ends the exchange too.
  limits.arrived = [](std::string_view fresh) -> base::Status {
    if (fresh.empty()) return base::Error{"enough"};
    return std::nullopt;
  };
  auto ended = net::ReadAll(p.ours.get(), limits);
  ASSERT_FALSE(ended);
  EXPECT_EQ("enough", ended.error().message);
}

TEST(ReadAll, SilencePastTheIdleLimitFails) {
  struct Case {
    int idle_ms;
    std::string_view want;
  };
  const Case cases[] = {
      {200, "The server sent nothing for 200 milliseconds"},
      {1000, "The server sent nothing for 1 second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle_ms);
    Pair p;
    ASSERT_FALSE(net::SendAll(p.theirs.get(), "partial"));
    auto got = net::ReadAll(p.ours.get(), milliseconds(c.idle_ms), 1000);
    ASSERT_FALSE(got);
    EXPECT_EQ(c.want, got.error().message);
  }
}

TEST(ReadAll, RefusesMoreThanTheLimit) {
  struct Case {
    size_t limit;
    std::string_view want;
  };
  const Case cases[] = {
      {2 << 20, "The reply is larger than 2 MiB"},
      {1024, "The reply is larger than 1 KiB"},
      {1000, "The reply is larger than 1000 bytes"},
      {1, "The reply is larger than 1 byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Pair p;
    // The writer may block on a full buffer until the reader gives up and closes its end.
    std::thread writer([&] {
      (void)net::SendAll(p.theirs.get(), std::string(c.limit + 1, 'x'));
      p.theirs.reset();
    });
    auto got = net::ReadAll(p.ours.get(), milliseconds(1000), c.limit);
    p.ours.reset();
    writer.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(c.want, got.error().message);
  }
}

// Sends piece every pause on its own thread until stopped or the peer goes away.
class Trickle {
 public:
  Trickle(int fd, std::string piece, milliseconds pause, milliseconds first_pause = {})
      : thread_([=, this] {
          std::this_thread::sleep_for(first_pause);
          while (!stop_) {
            if (net::SendAll(fd, piece)) return;
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~Trickle() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ReadAll, GivesUpOnATrickleBelowTheFloor) {
  // A byte every 10 ms restarts the idle time for ever; the floor still ends the reply.
  Pair p;
  Trickle trickle(p.theirs.get(), "x", milliseconds(10));
  const net::ReadLimits limits{.idle = milliseconds(1000),
                               .max_bytes = 1 << 20,
                               .window = milliseconds(200),
                               .window_floor = 100};
  const auto start = std::chrono::steady_clock::now();
  auto got = net::ReadAll(p.ours.get(), limits);
  ASSERT_FALSE(got);
  EXPECT_EQ("The server is too slow: less than 100 bytes in 200 milliseconds", got.error().message);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
}

TEST(ReadAll, ASlowReplyAboveTheFloorCompletes) {
  struct Case {
    std::string_view name;
    milliseconds first_pause;
  };
  // Several windows of a reply at five times the floor; and a server that thinks longer than a window
  // before its first byte, which only the idle time bounds.
  const Case cases[] = {{"steady", milliseconds(0)}, {"late start", milliseconds(300)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    std::thread writer([&] {
      std::this_thread::sleep_for(c.first_pause);
      for (int i = 0; i < 50; ++i) {
        (void)net::SendAll(p.theirs.get(), std::string(20, 'x'));
        std::this_thread::sleep_for(milliseconds(10));
      }
      p.theirs.reset();
    });
    const net::ReadLimits limits{.idle = milliseconds(2000),
                                 .max_bytes = 1 << 20,
                                 .window = milliseconds(100),
                                 .window_floor = 40};
    auto got = net::ReadAll(p.ours.get(), limits);
    writer.join();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(1000u, got->size());
  }
}

TEST(ReadAll, TellsTheRunningTotalAsBytesArrive) {
  Pair p;
  std::vector<size_t> totals;
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) {
      (void)net::SendAll(p.theirs.get(), std::string(1000, 'x'));
      // Each chunk is read before the next is sent.
      std::this_thread::sleep_for(milliseconds(50));
    }
    p.theirs.reset();
  });
  net::ReadLimits limits{.idle = milliseconds(2000), .max_bytes = 1 << 20};
  limits.progress = [&](size_t total) { totals.push_back(total); };
  auto got = net::ReadAll(p.ours.get(), limits);
  writer.join();
  ASSERT_TRUE(got) << got.error().message;
  // Nothing is told for the wait before the first byte or for the end of the reply.
  EXPECT_EQ((std::vector<size_t>{1000, 2000, 3000}), totals);
}

TEST(ReadAll, AcceptsExactlyTheLimit) {
  Pair p;
  ASSERT_FALSE(net::SendAll(p.theirs.get(), std::string(1024, 'x')));
  p.theirs.reset();
  auto got = net::ReadAll(p.ours.get(), milliseconds(1000), 1024);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(1024u, got->size());
}

// What a stopped call must do: end within this of the request, with the stop's own text.
constexpr milliseconds kPromptly{50};

// A listener whose backlog is full, so that a further connect to it is never answered; nothing
// when this network stack answers every handshake.
struct FullListener {
  FullListener() : listener(0) {
    for (int i = 0; i < 8; ++i) {
      auto fd = net::Dial("127.0.0.1", listener.port, milliseconds(100));
      if (!fd) {
        full = true;
        return;
      }
      queued.push_back(std::move(fd.value()));
    }
  }
  Listener listener;
  std::vector<base::UniqueFd> queued;
  bool full = false;
};

TEST(Stop, EndsEveryWaitOfAnExchangeAtOnce) {
  struct Case {
    std::string_view name;
    // Runs the exchange, which the stop ends; the error it ended with.
    std::function<std::string(const net::Stop&)> run;
  };
  const Case cases[] = {
      {"a silent server",
       [](const net::Stop& stop) {
         Pair p;
         return net::ReadAll(p.ours.get(), {.stop = &stop}).error().message;
       }},
      {"a trickle that keeps the idle time from running out",
       [](const net::Stop& stop) {
         Pair p;
         Trickle trickle(p.theirs.get(), "x", milliseconds(10));
         return net::ReadAll(p.ours.get(), {.stop = &stop}).error().message;
       }},
      {"a server that sends faster than it is read, so that no read ever waits",
       [](const net::Stop& stop) {
         Pair p;
         Trickle flood(p.theirs.get(), std::string(64 << 10, 'x'), milliseconds(0));
         net::ReadLimits limits{.stop = &stop};
         limits.progress = [](size_t) { std::this_thread::sleep_for(milliseconds(1)); };
         // However fast the flood, only the stop ends it: no size bound, nothing kept.
         limits.max_bytes = SIZE_MAX;
         limits.arrived = [](std::string_view) { return base::Status(); };
         std::string error = net::ReadAll(p.ours.get(), limits).error().message;
         p.ours.reset();  // ends the flood's send
         return error;
       }},
      {"a peer that takes nothing sent to it",
       [](const net::Stop& stop) {
         Pair p;
         return net::SendAll(p.ours.get(), std::string(16 << 20, 'x'), milliseconds(30000), &stop)
             ->message;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::Stop stop;
    sktest::StopLater later([&] { stop.Request(); });
    const std::string error = c.run(stop);
    const milliseconds latency = later.Latency(std::chrono::steady_clock::now());
    EXPECT_EQ(net::kStoppedText, error);
    EXPECT_GE(latency, milliseconds(0));
    EXPECT_LT(latency, kPromptly);
  }
}

TEST(Stop, EndsAConnectThatIsNeverAnswered) {
  FullListener full;
  if (!full.full) GTEST_SKIP() << "this network stack accepts every handshake into the backlog";
  net::Stop stop;
  sktest::StopLater later([&] { stop.Request(); });
  auto fd = net::Dial("127.0.0.1", full.listener.port, milliseconds(30000), &stop);
  const milliseconds latency = later.Latency(std::chrono::steady_clock::now());
  ASSERT_FALSE(fd);
  EXPECT_EQ(net::kStoppedText, fd.error().message);
  EXPECT_GE(latency, milliseconds(0));
  EXPECT_LT(latency, kPromptly);
}

TEST(Stop, AStopAlreadyRequestedConnectsToNothing) {
  Listener server;
  net::Stop stop;
  stop.Request();
  auto fd = net::Dial("127.0.0.1", server.port, milliseconds(2000), &stop);
  ASSERT_FALSE(fd);
  EXPECT_EQ(net::kStoppedText, fd.error().message);
  EXPECT_FALSE(server.Take().valid());
}

// A resolver for tests: answers every name with 127.0.0.1 after a pause, or fails with
// answer_error; counts the lookups begun and ended.
std::atomic<int> resolver_pause_ms{0};
std::atomic<int> resolver_error{0};
std::atomic<int> lookups_begun{0};
std::atomic<int> lookups_ended{0};

int SlowResolver(const char*, const char* service, const addrinfo* hints, addrinfo** found) {
  ++lookups_begun;
  std::this_thread::sleep_for(milliseconds(resolver_pause_ms.load()));
  int rc = resolver_error.load();
  if (rc == 0) {
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    rc = ::getaddrinfo("127.0.0.1", service, &numeric, found);
  }
  ++lookups_ended;
  return rc;
}

// Installs SlowResolver for one test.
struct SlowLookups {
  explicit SlowLookups(milliseconds pause, int error = 0) {
    resolver_pause_ms = static_cast<int>(pause.count());
    resolver_error = error;
    lookups_begun = lookups_ended = 0;
    net::SetResolverForTesting(SlowResolver);
  }
  ~SlowLookups() {
    // A lookup left behind finishes, and frees what it found, before the next test.
    while (lookups_ended < lookups_begun) std::this_thread::sleep_for(milliseconds(5));
    std::this_thread::sleep_for(milliseconds(20));
    net::SetResolverForTesting(nullptr);
  }
};

TEST(Dial, ANameIsLookedUpOffTheCallingThreadWithItsOwnBound) {
  sktest::LoopbackServer server([](std::string_view req) { return "got " + std::string(req); });
  {
    SlowLookups lookups(milliseconds(50));
    auto fd = net::Dial("slow.test", server.Port(), milliseconds(2000));
    ASSERT_TRUE(fd) << fd.error().message;
    ASSERT_FALSE(net::SendAll(fd->get(), "ping\n"));
    auto reply = net::ReadAll(fd->get(), milliseconds(2000), 1000);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ("got ping\n", *reply);
    // A numeric address is never handed to the resolver.
    ASSERT_TRUE(net::Dial("127.0.0.1", server.Port(), milliseconds(2000)));
    EXPECT_EQ(1, lookups_begun.load());
  }
  {
    SlowLookups lookups(milliseconds(0), EAI_NONAME);
    auto fd = net::Dial("slow.test", server.Port(), milliseconds(2000));
    ASSERT_FALSE(fd);
    EXPECT_EQ(::gai_strerror(EAI_NONAME), fd.error().message);
  }
  {
    // The bound is the lookup's own: a lookup longer than the connect budget is not cut short.
    SlowLookups lookups(milliseconds(300));
    EXPECT_TRUE(net::Dial("slow.test", server.Port(), milliseconds(200)));
  }
}

TEST(Dial, ASlowLookupEndsAtItsBoundOrAtOnceWhenStopped) {
  Listener server;
  SlowLookups lookups(milliseconds(1000));
  const auto start = std::chrono::steady_clock::now();
  auto late = net::Dial("slow.test", server.port, milliseconds(2000), nullptr, milliseconds(100));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(late);
  EXPECT_EQ(net::kLookupTimedOutText, late.error().message);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, milliseconds(500));

  net::Stop stop;
  sktest::StopLater later([&] { stop.Request(); });
  auto stopped = net::Dial("slow.test", server.port, milliseconds(2000), &stop);
  const milliseconds latency = later.Latency(std::chrono::steady_clock::now());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(net::kStoppedText, stopped.error().message);
  EXPECT_GE(latency, milliseconds(0));
  EXPECT_LT(latency, kPromptly);
  // The lookups given up end later on their own; nothing connects with what they find.
  EXPECT_EQ(2, lookups_begun.load());
  EXPECT_EQ(0, lookups_ended.load());
  EXPECT_FALSE(server.Take().valid());
}

}  // namespace

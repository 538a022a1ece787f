#include "net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/loopback_server.h"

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

TEST(Dial, GivesUpWhenTheBudgetRunsOut) {
  // A listener that never accepts and has a backlog of zero leaves later handshakes unanswered.
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, ::listen(listener.get(), 0));
  ASSERT_EQ(0, ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len));
  const std::string port = std::to_string(ntohs(addr.sin_port));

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

TEST(SendAll, PeerGoneIsAnErrorNotASignal) {
  Pair p;
  p.theirs.reset();
  base::Status err = net::SendAll(p.ours.get(), "hello");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::strerror(EPIPE), err->message);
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

TEST(ReadAll, ReadsUntilThePeerCloses) {
  Pair p;
  const std::string data("a\0b\r\nc", 6);
  ASSERT_FALSE(net::SendAll(p.theirs.get(), data));
  p.theirs.reset();
  auto got = net::ReadAll(p.ours.get(), milliseconds(1000), 6);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(data, got.value());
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

TEST(ReadAll, AcceptsExactlyTheLimit) {
  Pair p;
  ASSERT_FALSE(net::SendAll(p.theirs.get(), std::string(1024, 'x')));
  p.theirs.reset();
  auto got = net::ReadAll(p.ours.get(), milliseconds(1000), 1024);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(1024u, got->size());
}

}  // namespace

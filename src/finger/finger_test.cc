/*
 * Runs finger::Finger against loopback servers and checks the exact request bytes, the unchanged
 * reply and the error texts. The last test gives one set of small limits to three servers, each
 * built to break a different bound: idle time, pace or size.
 */
#include "finger/finger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/loopback_server.h"

namespace {

using sktest::LoopbackOptions;
using sktest::LoopbackServer;
using std::chrono::milliseconds;

TEST(Finger, SendsTheUserThenCarriageReturnLineFeed) {
  struct Case {
    std::string_view user, request;
  };
  // An empty user still sends the line end, so the server gets a complete request.
  const Case cases[] = {{"jo", "jo\r\n"}, {"", "\r\n"}, {"/W alice", "/W alice\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    LoopbackServer server([](std::string_view) { return std::string("Login: jo\r\nPlan:\r\n"); });
    auto reply = finger::Finger("127.0.0.1", server.Port(), c.user);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ("Login: jo\r\nPlan:\r\n", *reply);  // unchanged, line ends included
    EXPECT_EQ(std::vector<std::string>{std::string(c.request)}, server.Requests());
  }
}

TEST(Finger, FailuresCarryThePlatformText) {
  auto reply = finger::Finger("127.0.0.1", sktest::ClosedPort(), "jo");
  ASSERT_FALSE(reply);
  EXPECT_EQ(std::strerror(ECONNREFUSED), reply.error().message);
}

// Servers that would keep a query waiting, or fill memory, are given up.
TEST(Finger, HostileServersAreBounded) {
  net::Limits limits = finger::DefaultLimits();
  limits.read = {.idle = milliseconds(200), .max_bytes = 1u << 20, .window = milliseconds(300),
                 .window_floor = 1000};
  {
    // The connection is held open, so that the silence runs into the idle limit and does not end
    // as an empty reply.
    LoopbackServer silent([](std::string_view) { return std::string(); },
                          LoopbackOptions{.hold_open = true});
    auto reply = finger::Finger("127.0.0.1", silent.Port(), "jo", limits);
    ASSERT_FALSE(reply);
    EXPECT_EQ("The server sent nothing for 200 milliseconds", reply.error().message);
  }
  {
    // A byte every 10 ms keeps the idle time from running out, but not the floor.
    LoopbackServer trickle([](std::string_view) { return std::string(100000, 'x'); },
                           LoopbackOptions{.chunk_size = 1, .chunk_pause = milliseconds(10)});
    // One byte per 10 ms makes about 30 bytes in the 300 ms window, far below the floor of 1000,
    // and the whole text is well under the 1 MiB cap.
    auto reply = finger::Finger("127.0.0.1", trickle.Port(), "jo", limits);
    ASSERT_FALSE(reply);
    EXPECT_EQ("The server is too slow: less than 1000 bytes in 300 milliseconds",
              reply.error().message);
  }
  {
    // 3 MiB against a cap of 1 MiB, so the size limit is passed while data is still coming.
    LoopbackServer endless([](std::string_view) { return std::string(3u << 20, 'x'); },
                           LoopbackOptions{.hold_open = true});
    auto reply = finger::Finger("127.0.0.1", endless.Port(), "jo", limits);
    ASSERT_FALSE(reply);
    EXPECT_EQ("The reply is larger than 1 MiB", reply.error().message);
  }
}


}  // namespace

// Finger replies as pages, and what a hostile reply may reach the terminal with.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/text.h"
#include "client.h"
#include "support/loopback_server.h"
#include "support/screen.h"
#include "support/test_client.h"

namespace {

using sktest::LoopbackServer;
using sktest::TestClient;

TEST(HandleFinger, ShowsTheReplyAsATextPageWithoutLinks) {
  LoopbackServer server([](std::string_view) { return std::string("Login: jo\r\nPlan:\r\n  naps\r\n"); });
  TestClient t;
  // Held across the visit: handleFinger fetches inside Unlocked, which gives the lock up for that
  // time.
  auto lock = t.Lock();
  t.c.Visit("finger://jo@127.0.0.1:" + server.Port());
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  // The user before the @ becomes the request line, and comparing the whole list also shows that
  // just one request was sent.
  EXPECT_EQ(std::vector<std::string>{"jo\r\n"}, server.Requests());
  const Page& pg = *t.c.PageState.Current();
  EXPECT_EQ("", pg.FileType);
  EXPECT_TRUE(pg.Links.empty());
  // Stops the test here on a short page, before the indexing below could run past the end.
  ASSERT_GE(pg.WrappedContent.size(), 3u);
  // Carriage returns end lines; none is left over to be shown.
  EXPECT_EQ("Login: jo", std::string(pg.WrappedContent[0]));
  EXPECT_EQ("Plan:", std::string(pg.WrappedContent[1]));
  EXPECT_EQ("  naps", std::string(pg.WrappedContent[2]));
  EXPECT_EQ("finger://jo@127.0.0.1:" + server.Port(), t.c.TopBar.url);
  EXPECT_EQ("", t.c.Message);

  // The page has no links to follow.
  t.c.goToLink("1");
  EXPECT_EQ(1, t.c.PageState.Length);
  EXPECT_TRUE(t.c.MessageIsErr) << t.c.Message;
}

TEST(HandleFinger, UserInThePathIsAskedFor) {
  // The server echoes the request, so the page's raw content shows what was sent.
  LoopbackServer server([](std::string_view request) { return "asked " + std::string(request); });
  const std::string host = "127.0.0.1:" + server.Port();
  struct Case {
    std::string address, sent;
  };
  // A slash after the user is dropped, so "/root/" sends "root"; with neither a user nor a path,
  // the request is a bare line end.
  const Case cases[] = {
      {"finger://" + host + "/root", "root\r\n"},
      {"finger://" + host + "/root/", "root\r\n"},
      {"finger://jo@" + host + "/", "jo\r\n"},
      {"finger://" + host + "/", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A fresh client for each case, so that a length of 1 means this case's page.
    TestClient t;
    auto lock = t.Lock();
    t.c.Visit(c.address);
    ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
    EXPECT_EQ("asked " + c.sent, t.c.PageState.Current()->RawContent);
  }
}

TEST(HandleFinger, FailureLeavesTheHistory) {
  TestClient t;
  auto lock = t.Lock();
  t.c.Visit("finger://127.0.0.1:" + sktest::ClosedPort());
  EXPECT_EQ(0, t.c.PageState.Length);
  EXPECT_EQ(std::strerror(ECONNREFUSED), t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
}

TEST(HandleFinger, ASilentServerIsGivenUpWithinTheVisitBounds) {
  // With hold_open the connection stays up after the empty reply, so the client meets silence and
  // not an end of input.
  LoopbackServer server([](std::string_view) { return std::string(); },
                        sktest::LoopbackOptions{.hold_open = true});
  TestClient t;
  auto lock = t.Lock();
  // handleFinger takes its read limits from ReplyLimits, so the page's idle bound governs finger
  // too; the 200 comes back in the message.
  t.c.Limits.page.read.idle = std::chrono::milliseconds(200);
  t.c.Visit("finger://jo@127.0.0.1:" + server.Port());
  EXPECT_EQ("The server sent nothing for 200 milliseconds", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  EXPECT_EQ(0, t.c.PageState.Length);
}

TEST(HandleFinger, ControlSequencesInTheReplyStayOffTheTerminal) {
  // One colour sequence that may be kept, then a title change, a screen clear, a screen switch, a
  // full reset and a device control string.
  const std::string reply =
      "\033[31mred\033[0m plain\r\n\033]0;owned\a\033[2J\033[?1049l\033c\033P1$r\033\\end\r\n";
  LoopbackServer server([&](std::string_view) { return reply; });
  for (std::string theme : {"normal", "inverse", "color"}) {
    SCOPED_TRACE(theme);
    TestClient t;
    auto lock = t.Lock();
    t.c.Options["theme"] = theme;
    t.c.Visit("finger://127.0.0.1:" + server.Port());
    ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
    const std::string out = t.term.Output();
    // The clear and the switch are searched for as one string, so either of them alone elsewhere
    // in the output does not match.
    for (std::string_view bad : {"\033]0;owned", "\033[2J\033[?1049l", "\033c", "\033P"}) {
      EXPECT_EQ(std::string::npos, out.find(bad)) << base::Quote(bad);
    }
    // Only the colour theme keeps the reply's colour.
    EXPECT_EQ(theme == "color", out.find("\033[31mred") != std::string::npos);
    // Replaying the output on a model screen checks what is drawn as well as the bytes.
    sktest::Screen screen(24, 80);
    screen.Feed(out);
    // The streamed text is evaluated only when the check fails, so front() never meets an empty
    // list.
    EXPECT_TRUE(screen.Unknown().empty()) << base::Quote(screen.Unknown().front());
    EXPECT_EQ(theme == "color", screen.At(1, 0).red_fg);
  }
}

}  // namespace

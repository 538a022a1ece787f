// Telnet sessions: the terminal lent to telnet and taken back, the history left alone.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "client.h"
#include "support/fake_runner.h"
#include "support/screen.h"
#include "support/test_client.h"

namespace {

using sktest::FakeRunner;
using sktest::TestClient;

// A client showing one page, so that its coming back on the screen can be seen.
void ShowAPage(TestClient& t) {
  Url u;
  u.Scheme = "gopher";
  u.Full = "gopher://h:70/1";
  t.c.ShowPage(MakePage(u, "the page before\n", {}), VisitTarget::NewPage());
}

TEST(HandleTelnet, SessionLendsTheTerminalAndRedrawsThePage) {
  TestClient t;
  t.runner.SetReply("telnet", {});
  auto lock = t.Lock();
  ShowAPage(t);
  std::string during;
  t.runner.OnCall([&](const FakeRunner::Call&) { during = t.term.Output(); });
  t.term.ClearOutput();
  const int restores = t.term.Restores();
  t.c.Visit("telnet://bbs.example");
  const auto calls = t.runner.Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(FakeRunner::Verb::kForeground, calls[0].verb);
  EXPECT_EQ((base::Argv{"telnet", "bbs.example", "23"}), calls[0].argv);
  // Before telnet runs: the message, then the screen cleared and the user's modes back.
  EXPECT_NE(std::string::npos, during.find("Attempting to start telnet session"));
  EXPECT_NE(std::string::npos, during.find("\033[2J\033[0;0H"));
  EXPECT_EQ(restores + 1, t.term.Restores());
  // Afterwards: reset, the full-screen modes again, and the page with the closing message.
  const std::string after = t.term.Output().substr(during.size());
  EXPECT_NE(std::string::npos, after.find("\033c"));
  EXPECT_EQ(cui::Mode::kChar, t.term.Modes().back());
  EXPECT_EQ("Telnet session terminated", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  sktest::Screen screen(24, 80);
  screen.Feed(after.substr(after.rfind("\033c")));
  EXPECT_EQ("the page before", screen.Row(1).substr(0, 15));
  EXPECT_EQ("Telnet session terminated", screen.Row(22).substr(0, 25));
  EXPECT_EQ(1, t.c.PageState.Length);
  EXPECT_EQ(0, t.c.PageState.Position);
}

TEST(HandleTelnet, MissingTelnetStillGivesTheTerminalBack) {
  TestClient t;  // the fake runner has no telnet
  auto lock = t.Lock();
  ShowAPage(t);
  t.term.ClearOutput();
  t.c.Visit("telnet://bbs.example:2323");
  EXPECT_EQ((base::Argv{"telnet", "bbs.example", "2323"}), t.runner.Calls().at(0).argv);
  EXPECT_EQ("Telnet error response: No such file or directory", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  const std::string out = t.term.Output();
  const size_t cleared = out.find("\033[2J\033[0;0H");
  const size_t reset = out.find("\033c");
  ASSERT_NE(std::string::npos, cleared);
  ASSERT_NE(std::string::npos, reset);
  EXPECT_LT(cleared, reset);
  EXPECT_EQ(cui::Mode::kChar, t.term.Modes().back());
  sktest::Screen screen(24, 80);
  screen.Feed(out.substr(reset));
  EXPECT_EQ("the page before", screen.Row(1).substr(0, 15));
  EXPECT_EQ(TerminalOwner::kFrame, t.c.Owner());
}

TEST(HandleTelnet, ResizeDuringTheSessionDrawsNothing) {
  TestClient t;
  t.runner.SetReply("telnet", {});
  auto lock = t.Lock();
  ShowAPage(t);
  std::string drawn_by_resize = "(not called)";
  t.runner.OnCall([&](const FakeRunner::Call&) {
    // The record is free while telnet runs: the size watcher polls as it would.
    t.term.SetSize(30, 100);
    const size_t before = t.term.Output().size();
    t.c.PollSize();
    drawn_by_resize = t.term.Output().substr(before);
  });
  t.c.Visit("telnet://bbs.example");
  EXPECT_EQ("", drawn_by_resize);
  EXPECT_EQ(100, t.c.Width);
  sktest::Screen screen(30, 100);
  const std::string out = t.term.Output();
  screen.Feed(out.substr(out.rfind("\033c")));
  EXPECT_EQ("Telnet session terminated", screen.Row(28).substr(0, 25));
}

TEST(HandleTelnet, HostThatLooksLikeAnOptionIsRefusedBeforeAnythingRuns) {
  TestClient t;
  t.runner.SetReply("telnet", {});
  auto lock = t.Lock();
  ShowAPage(t);
  t.term.ClearOutput();
  t.c.Visit("telnet://-lroot");
  EXPECT_TRUE(t.runner.Calls().empty());
  EXPECT_EQ("Refusing to start telnet with \"-lroot\", which begins with \"-\"", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  EXPECT_EQ(std::string::npos, t.term.Output().find("\033[2J"));
  EXPECT_EQ(std::string::npos, t.term.Output().find("\033c"));
}

TEST(HandleTelnet, AddressWithoutAUsablePortRunsNothing) {
  struct Case {
    std::string_view address, port;
  };
  // A port out of range, a sign, a host cut short at ";": the command line would not be the
  // address the user was shown.
  const Case cases[] = {
      {"telnet://127.0.0.1:99999", "99999"}, {"telnet://127.0.0.1:-1", "-1"},
      {"telnet://127.0.0.1:0", "0"},         {"telnet://127.0.0.1;id", ";id"},
      {"telnet://127.0.0.1:23;id", "23;id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TestClient t;
    t.runner.SetReply("telnet", {});
    auto lock = t.Lock();
    ShowAPage(t);
    t.term.ClearOutput();
    t.c.Visit(c.address);
    EXPECT_TRUE(t.runner.Calls().empty());
    EXPECT_EQ("Invalid port " + base::Quote(c.port) + ": a port is a number from 1 to 65535",
              t.c.Message);
    EXPECT_TRUE(t.c.MessageIsErr);
    EXPECT_EQ(std::string::npos, t.term.Output().find("\033[2J"));
    EXPECT_EQ(1, t.c.PageState.Length);
  }
}

}  // namespace

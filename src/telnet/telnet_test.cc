/*
 * Checks StartSession against a fake runner and a fake terminal loan, so no telnet process starts.
 * Each test sets the runner's reply, passes Lender's function in, and then compares the message,
 * the number of loans and, where it matters, the commands the runner saw.
 */
#include "telnet/telnet.h"

#include <gtest/gtest.h>

#include "support/fake_runner.h"

namespace {

using sktest::FakeRunner;

// Records whether the terminal was lent, and whether run ran inside the loan.
struct Lender {
  int loans = 0;
  bool inside = false;
  std::vector<bool> ran_inside;
  base::Status back;  // what taking the terminal back reports
  // The returned function keeps a pointer to this Lender, which must outlive it.
  telnet::LendTerminal Fn() {
    return [this](const std::function<base::Status()>& run) {
      ++loans;
      inside = true;
      base::Status r = run();
      inside = false;
      // A failed run wins over a failure to take the terminal back; back counts only when run
      // succeeded.
      return r ? r : back;
    };
  }
};

TEST(StartSession, RunsTelnetWithHostAndPortOnTheLentTerminal) {
  FakeRunner runner;
  Lender lender;
  runner.SetReply("telnet", {});
  auto msg = telnet::StartSession(runner, lender.Fn(), "bbs.example", "23");
  ASSERT_TRUE(msg) << msg.error().message;
  EXPECT_EQ("Telnet session terminated", *msg);
  EXPECT_EQ(1, lender.loans);
  const auto calls = runner.Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(FakeRunner::Verb::kForeground, calls[0].verb);
  EXPECT_EQ((base::Argv{"telnet", "bbs.example", "23"}), calls[0].argv);
}

TEST(StartSession, FailuresAreTelnetErrorResponses) {
  struct Case {
    std::string name;
    // With nullopt no reply is set, and the runner then answers as if the command did not exist.
    std::optional<FakeRunner::Reply> reply;
    base::Status back;
    std::string want;
  };
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt, "Telnet error response: No such file or directory"},
      {"failed", FakeRunner::Reply{.status = base::Error{"exit status 1"}}, std::nullopt,
       "Telnet error response: exit status 1"},
      {"terminal not back", FakeRunner::Reply{}, base::Error{"Input/output error"},
       "Telnet error response: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    if (c.reply) runner.SetReply("telnet", *c.reply);
    Lender lender;
    lender.back = c.back;
    auto msg = telnet::StartSession(runner, lender.Fn(), "h", "23");
    ASSERT_FALSE(msg);
    EXPECT_EQ(c.want, msg.error().message);
    EXPECT_EQ(1, lender.loans);  // the terminal came back in every case
  }
}

TEST(StartSession, RefusesAHostThatLooksLikeAnOption) {
  FakeRunner runner;
  // With a good reply in place, a failure can only come from the refusal itself, which must
  // precede both the loan and the run.
  runner.SetReply("telnet", {});
  Lender lender;
  auto msg = telnet::StartSession(runner, lender.Fn(), "-lroot", "23");
  ASSERT_FALSE(msg);
  EXPECT_EQ("Refusing to start telnet with \"-lroot\", which begins with \"-\"",
            msg.error().message);
  EXPECT_EQ(0, lender.loans);
  EXPECT_TRUE(runner.Calls().empty());
}

}  // namespace

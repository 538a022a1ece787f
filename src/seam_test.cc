// One owner of the terminal: prompts that other threads' redraws leave alone, questions asked
// from any thread, the terminal lent to a child, and reloads that replace only their own page.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client.h"
#include "cui/cui.h"
#include "support/loopback_server.h"
#include "support/screen.h"
#include "support/test_client.h"

namespace {

using sktest::Screen;
using sktest::TestClient;

Page MakeTextPage(client& c, std::string name, std::string text) {
  Url u;
  u.Scheme = "gopher";
  u.Host = "h";
  u.Port = "70";
  u.Mime = "0";
  u.Full = "gopher://h:70/0/" + name;
  Page p = MakePage(u, std::move(text), {});
  p.FileType = "text";
  p.WrapContent(c.Width - 1, false);
  return p;
}

void ShowText(client& c, std::string name, std::string text) {
  c.ShowPage(MakeTextPage(c, std::move(name), std::move(text)), VisitTarget::NewPage());
}

Screen ScreenOf(const TestClient& t, int rows = 24, int cols = 80) {
  Screen s(rows, cols);
  s.Feed(t.term.Output());
  EXPECT_TRUE(s.Unknown().empty()) << testing::PrintToString(s.Unknown());
  return s;
}

// Opens the find prompt and types "ab", then "c", then Enter, one read each; during reads, hook
// runs (with mu free, as for any other thread) and check looks at the screen.
struct PromptRun {
  TestClient t;
  PromptRun() {
    auto lock = t.Lock();
    ShowText(t.c, "first", "alpha\nabc here\nomega");
    t.term.ClearOutput();
  }
  void Run(std::function<void(int)> hook) {
    for (const char* chunk : {"/", "ab", "c", "\n"}) t.term.QueueInput(chunk);
    t.term.OnRead(std::move(hook));
    t.c.TakeControlInput();
    t.term.OnRead(nullptr);
  }
};

// Read 0 is the "/" key, 1 "ab", 2 "c", 3 the Enter.
TEST(PromptOwner, BackgroundVisitLandingDuringAPromptLeavesItsRowAndCursor) {
  PromptRun r;
  r.Run([&](int read) {
    if (read == 2) {
      // What a background visit does when its page arrives.
      std::scoped_lock lock(r.t.c.mu);
      r.t.c.Say("Loading...");
      ShowText(r.t.c, "second", "the page from the background");
    }
    if (read == 3) {
      Screen s = ScreenOf(r.t);
      EXPECT_EQ("/abc", s.Row(22).substr(0, 4));
      EXPECT_EQ(22, s.CursorRow());
      EXPECT_EQ(4, s.CursorCol());
      EXPECT_TRUE(s.At(22, 0).reverse);
      EXPECT_EQ("the page from the background", s.Row(1).substr(0, 28));
      EXPECT_NE(std::string::npos, s.Row(0).find("gopher://h:70/0/second"));
      EXPECT_NE(std::string::npos, s.Row(23).find("HST: (02)"));
    }
  });
  EXPECT_EQ("abc", r.t.c.PageState.Current()->SearchTerm);
  EXPECT_EQ(TerminalOwner::kFrame, r.t.c.Owner());
}

TEST(PromptOwner, ResizeDuringAPromptMovesThePromptRowWithTheText) {
  PromptRun r;
  r.Run([&](int read) {
    if (read == 2) {
      r.t.term.SetSize(20, 60);
      r.t.c.PollSize();
    }
    if (read == 3) {
      Screen s = ScreenOf(r.t);
      EXPECT_EQ("/abc", s.Row(18).substr(0, 4));
      EXPECT_EQ(18, s.CursorRow());
      EXPECT_EQ(4, s.CursorCol());
      EXPECT_NE(std::string::npos, s.Row(19).find("HST: (01)"));
    }
  });
}

TEST(PromptOwner, ResumeDuringAPromptRewritesThePromptAndTheTypedText) {
  PromptRun r;
  r.Run([&](int read) {
    if (read != 2) return;
    // The screen was lost while the process was stopped: only what follows counts.
    r.t.term.ClearOutput();
    r.t.c.HandleSignal(SIGCONT);
    Screen s = ScreenOf(r.t);
    EXPECT_EQ("alpha", s.Row(1).substr(0, 5));
    EXPECT_EQ("/ab ", s.Row(22).substr(0, 4));
    EXPECT_EQ(22, s.CursorRow());
    EXPECT_EQ(3, s.CursorCol());
  });
  EXPECT_EQ("abc", r.t.c.PageState.Current()->SearchTerm);
}

TEST(PromptOwner, MessagesDuringAPromptAreStoredAndShownAfterIt) {
  TestClient t;
  t.term.QueueInput("x");
  t.term.OnRead([&](int read) {
    if (read != 0) return;
    std::scoped_lock lock(t.c.mu);
    t.c.Fail("Server says no");
    t.c.ClearMessageLine();
  });
  t.term.QueueInput("\n");
  std::optional<std::string> line;
  {
    auto lock = t.Lock();
    line = t.c.AskLine("Name", "? ");
  }
  EXPECT_EQ("x", line);
  // Nothing of the message reached the terminal before the line was done.
  const std::string out = t.term.Output();
  ASSERT_NE(std::string::npos, out.rfind("Name? x"));
  EXPECT_GT(out.find("Server says no"), out.rfind("Name? x"));
  EXPECT_EQ("Server says no", ScreenOf(t).Row(22).substr(0, 14));
}

TEST(PromptOwner, LongLinesKeepTheirEndInViewAndSecretsAreNotShown) {
  TestClient t(24, 20);
  t.term.QueueInput("0123456789abcdefghij\xe6\x97\xa5");
  t.term.QueueInput("\n");
  t.term.OnRead([&](int read) {
    if (read != 1) return;
    Screen s = ScreenOf(t, 24, 20);
    EXPECT_EQ(": 56789abcdefghij\xe6\x97\xa5 ", s.Row(22));
    EXPECT_EQ(19, s.CursorCol());
  });
  auto lock = t.Lock();
  EXPECT_EQ("0123456789abcdefghij\xe6\x97\xa5", t.c.AskLine("", ": "));
  t.term.OnRead(nullptr);
  t.term.ClearOutput();
  t.term.QueueInput("hunter2\n");
  EXPECT_EQ("hunter2", t.c.AskLine("Password", ": ", false));
  EXPECT_EQ(std::string::npos, t.term.Output().find("hunter2"));
}

TEST(LineEditing, EscAbandonsTheCommandLineAndNothingRuns) {
  TestClient t;
  {
    auto lock = t.Lock();
    ShowText(t.c, "first", "alpha");
  }
  for (const char* chunk : {":", "set theme inverse", "\033"}) t.term.QueueInput(chunk);
  t.c.TakeControlInput();
  EXPECT_EQ("normal", t.c.Options["theme"]);
  EXPECT_EQ("", t.c.Message);
  EXPECT_EQ(TerminalOwner::kFrame, t.c.Owner());
  EXPECT_EQ(std::string::npos, ScreenOf(t).Row(22).find("set theme"));
}

TEST(LineEditing, UpRecallsEarlierLinesOfTheSamePromptButNoSecret) {
  TestClient t;
  {
    auto lock = t.Lock();
    ShowText(t.c, "first", "alpha beta");
  }
  for (const char* chunk : {":", "set theme inverse\n", "/", "beta\n"}) t.term.QueueInput(chunk);
  t.c.TakeControlInput();
  t.c.TakeControlInput();
  EXPECT_EQ("inverse", t.c.Options["theme"]);
  {
    auto lock = t.Lock();
    t.term.QueueInput("hunter2\n");
    EXPECT_EQ("hunter2", t.c.AskLine("Password", ": ", false).value_or(""));
  }
  // Up at the command line gives its own last line (not the find, not the password); edited
  // in the middle and entered, it runs as edited.
  t.term.ClearOutput();
  for (const char* chunk : {":", "\033[A", "\033[1;5D", "\033[F\x17", "color\n"})
    t.term.QueueInput(chunk);
  t.term.OnRead([&](int read) {
    if (read != 3) return;
    Screen s = ScreenOf(t);
    EXPECT_EQ(": set theme inverse", s.Row(22).substr(0, 19));
    EXPECT_EQ(12, s.CursorCol());  // on "inverse"
  });
  t.c.TakeControlInput();
  t.term.OnRead(nullptr);
  auto lock = t.Lock();
  EXPECT_EQ("color", t.c.Options["theme"]);
  t.term.QueueInput("\033[A\033[A\n");
  EXPECT_EQ("set theme inverse", t.c.AskLine("", ": "));
  t.term.QueueInput("\033[A\n");
  EXPECT_EQ("set theme inverse", t.c.AskLine("", ": "));  // the entered copy is the newest
  t.term.QueueInput("\033[A\n");
  EXPECT_EQ("beta", t.c.AskLine("", "/"));
}

TEST(LineEditing, AResizeKeepsTheLineAndTheCursorInIt) {
  TestClient t(24, 40);
  auto lock = t.Lock();
  // Forty characters of which the first ten are wide: wider than the row.
  const std::string wide = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x96\x87\xe5\xad\x97";
  t.term.QueueInput(wide + wide + "0123456789abcdefghijklmnopqrstuvwxyz");
  t.term.QueueInput("\033[H");         // home
  t.term.QueueInput("\033[C\033[C");  // two to the right
  t.term.QueueInput("!");
  t.term.QueueInput("\n");
  t.term.OnRead([&](int read) {
    if (read == 1) {
      Screen s = ScreenOf(t, 24, 40);
      EXPECT_EQ(38, s.CursorCol());  // the end in view: no room for one more wide character
      EXPECT_EQ(2u, s.Row(22).find("0123456789abcdefghijklmnopqrstuvwxyz "));
    }
    if (read == 3) {
      t.term.SetSize(24, 20);
      t.c.PollSize();
      Screen s = ScreenOf(t, 24, 20);
      EXPECT_EQ(22, s.CursorRow());
      EXPECT_EQ(6, s.CursorCol());  // ": " and two wide characters
      EXPECT_EQ(": \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", s.Row(22).substr(0, 11));
    }
  });
  EXPECT_EQ("\xe6\x97\xa5\xe6\x9c\xac!\xe8\xaa\x9e\xe6\x96\x87\xe5\xad\x97" + wide +
                "0123456789abcdefghijklmnopqrstuvwxyz",
            t.c.AskLine("", ": "));
  t.term.OnRead(nullptr);
}

TEST(PromptOwner, EndOfInputIsAnErrorAndNothing) {
  TestClient t;
  auto lock = t.Lock();
  EXPECT_EQ(std::nullopt, t.c.AskLine("", ": "));
  EXPECT_EQ("EOF", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  EXPECT_EQ(std::nullopt, t.c.AskKey("Follow redirect (y/n): gemini://x?"));
}

TEST(Ask, OtherThreadsAskThroughTheMainLoop) {
  TestClient t;
  std::optional<std::string> line;
  std::optional<char32_t> key;
  std::thread asker([&] {
    std::scoped_lock lock(t.c.mu);
    line = t.c.AskLine("Query", "? ");
    key = t.c.AskKey("Follow redirect (y/n): gemini://x/?");
  });
  for (int answered = 0; answered < 2;) {
    bool posted;
    {
      auto lock = t.Lock();
      posted = t.c.HasPostedWork();
    }
    if (!posted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    t.term.QueueInput(answered == 0 ? "dogs\n" : "y");
    t.c.TakeControlInput();  // runs the question, then finds no key to read
    ++answered;
  }
  asker.join();
  EXPECT_EQ("dogs", line);
  EXPECT_EQ(std::optional<char32_t>(U'y'), key);
  EXPECT_NE(std::string::npos, t.term.Output().find("Follow redirect (y/n): gemini://x/?"));
}

TEST(Ask, DestroyingTheRecordAnswersAWaitingQuestionWithNothing) {
  auto t = std::make_unique<TestClient>();
  {
    auto lock = t->Lock();
    // A search item asks its question from the visit's own thread.
    t->c.StartVisit("gopher://127.0.0.1:1/7/find");
  }
  for (;;) {
    auto lock = t->Lock();
    if (t->c.HasPostedWork()) break;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.reset();  // must not hang
}

TEST(LendTerminal, NothingIsDrawnWhileTheChildHasItAndOneFrameAfter) {
  TestClient t;
  auto lock = t.Lock();
  ShowText(t.c, "first", "alpha");
  t.term.ClearOutput();
  size_t during = 0;
  base::Status got = t.c.LendTerminal([&]() -> base::Status {
    EXPECT_EQ(TerminalOwner::kChild, t.c.Owner());
    const size_t before = t.term.Output().size();
    t.term.SetSize(30, 100);
    t.c.PollSize();  // the size watcher, a resume and a background page only note a redraw
    t.c.HandleSignal(SIGCONT);
    t.c.HandleSignal(SIGINT);  // the child's own Ctrl-C
    {
      std::scoped_lock inner(t.c.mu);
      ShowText(t.c, "second", "beta");
      t.c.Say("done");
    }
    during = t.term.Output().size() - before;
    return base::Error{"Telnet error response: exit status 1"};
  });
  ASSERT_TRUE(got);
  EXPECT_EQ("Telnet error response: exit status 1", got->message);
  EXPECT_EQ(0u, during);
  EXPECT_EQ(TerminalOwner::kFrame, t.c.Owner());
  EXPECT_EQ(1, t.term.Restores());  // the user's modes for the child
  const std::string out = t.term.Output();
  const size_t reset = out.find("\033c");
  ASSERT_NE(std::string::npos, reset);
  EXPECT_LT(out.find("\033[?1049l"), reset);          // main screen for the child
  EXPECT_LT(reset, out.find("\033[?1049h", reset));   // alternate screen again after
  EXPECT_EQ(cui::Mode::kChar, t.term.Modes().back());
  // Exactly one frame, after the terminal came back, at the new size.
  const std::vector<std::string> writes = t.term.Writes();
  EXPECT_EQ(1, std::count_if(writes.begin(), writes.end(), [](const std::string& w) {
              return w.rfind(cui::MoveCursorToSeq(0, 0) + "\033[0m", 0) == 0;
            }));
  Screen s(30, 100);
  s.Feed(out.substr(reset));
  EXPECT_EQ("beta", s.Row(1).substr(0, 4));
  EXPECT_EQ("done", s.Row(28).substr(0, 4));
}

TEST(Reload, APageArrivingMeanwhileKeepsItsPlaceAndOnlyTheOriginalIsReplaced) {
  TestClient t;
  int served = 0;
  sktest::LoopbackServer server([&](std::string_view) {
    if (++served == 2) {
      // The reload waits on the network; a HOME visit lands meanwhile.
      std::scoped_lock lock(t.c.mu);
      ShowText(t.c, "home", "home page");
    }
    return "version " + std::to_string(served);
  });
  auto lock = t.Lock();
  t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/0/doc");
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  ASSERT_FALSE(t.c.ReloadPage());
  sktest::Settle(t.c);
  ASSERT_EQ(2, t.c.PageState.Length);
  EXPECT_EQ("version 2", t.c.PageState.History[0].RawContent);
  EXPECT_EQ("home page", t.c.PageState.History[1].RawContent);
  EXPECT_EQ(1, t.c.PageState.Position);
  EXPECT_EQ("gopher://h:70/0/home", t.c.TopBar.url);
}

}  // namespace

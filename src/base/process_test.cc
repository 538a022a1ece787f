#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "support/stop_later.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

base::Runner& R() { return base::SystemRunner(); }

// printf repeats its format for each argument, so every one ends in "|". The empty last argument
// shows up as the second "|" after "*".
TEST(RunnerOutput, PassesEachArgumentAsItIsWithNoShell) {
  auto out = R().Output({"printf", "%s|", "a b", "$(echo x)", "-n", "*", ""}, {});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ("a b|$(echo x)|-n|*||", *out);
}

// A failure carries only the error: the "partial" already written is not handed back. The empty
// argv is refused before anything is spawned.
TEST(RunnerOutput, FailuresCarryTheReason) {
  struct Case {
    base::Argv argv;
    std::string want;
  };
  const Case cases[] = {
      {{"no-such-program-here"}, "No such file or directory"},
      {{"sh", "-c", "echo partial; exit 3"}, "exit status 3"},
      {{"sh", "-c", "kill -TERM $$"}, "signal: Terminated"},
      {{}, "No program to run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto out = R().Output(c.argv, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(c.want, out.error().message);
  }
}

TEST(RunnerOutput, KillsWhatRunsTooLongWithWhatItStarted) {
  // The grandchild keeps the pipe open: only killing the whole group ends the read.
  auto out = R().Output({"sh", "-c", "sleep 60 & sleep 60"}, {.time = 200ms});
  ASSERT_FALSE(out);
  EXPECT_EQ("sh did not finish within 200 milliseconds", out.error().message);
}

// A text browser's dump must reach the screen only through its output: with no controlling
// terminal, /dev/tty cannot be opened by anything it runs.
TEST(RunnerOutput, RunsInASessionOfItsOwn) {
  auto out = R().Output({"sh", "-c",
                         "read -r pid comm state ppid pgrp sid rest </proc/self/stat; "
                         "echo \"$$ $sid\"; echo leak 2>/dev/null >/dev/tty || echo no tty"},
                        {});
  ASSERT_TRUE(out) << out.error().message;
  std::istringstream in(*out);
  std::string pid, sid;
  in >> pid >> sid;
  EXPECT_EQ(pid, sid) << *out;
  EXPECT_NE(std::to_string(getsid(0)), sid);
  EXPECT_NE(std::string::npos, out->find("no tty")) << *out;
}

// Whether pid is gone (or only waits, dead, for its parent to reap it).
bool Gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && line.compare(paren, 3, ") Z") == 0;
}

bool GoneWithin(const std::string& pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
    if (Gone(pid)) return true;
  }
  return Gone(pid);
}

// A child that leaves something running with the pipe open is done when it ends: the read does
// not wait for the pipe to close, and what it left in its group is killed.
TEST(RunnerOutput, EndsWithTheChildAndKillsWhatItLeftBehind) {
  const auto start = std::chrono::steady_clock::now();
  auto out = R().Output({"sh", "-c", "sleep 30 & echo $!"}, {.time = 3s});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  std::string pid = *out;
  pid.erase(pid.find_last_not_of('\n') + 1);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(GoneWithin(pid, 2s)) << "sleep " << pid << " outlived the child";

  // One that leaves the group (a daemon of its own) is not waited for either.
  const auto again = std::chrono::steady_clock::now();
  out = R().Output({"sh", "-c", "setsid sleep 30 & echo $!"}, {.time = 3s});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - again, 2s);
  pid = *out;
  pid.erase(pid.find_last_not_of('\n') + 1);
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

// A text browser stopped while it waits on a silent server: killed at once with what it started.
TEST(RunnerOutput, AStopKillsItAtOnceWithWhatItStarted) {
  sktest::TempDir dir;
  const std::string pid_file = dir.Join("pid");
  base::UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_TRUE(stop.valid());
  sktest::StopLater later([&] {
    const uint64_t one = 1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof one), ::write(stop.get(), &one, sizeof one));
  });
  auto out = R().Output({"sh", "-c", "sleep 30 & echo $! >\"$0\"; sleep 30", pid_file},
                        {.time = 30s, .stop_fd = stop.get()});
  const auto latency = later.Latency(std::chrono::steady_clock::now());
  ASSERT_FALSE(out);
  EXPECT_EQ("sh was stopped", out.error().message);
  EXPECT_GE(latency, 0ms);
  EXPECT_LT(latency, 50ms);
  std::ifstream in(pid_file);
  std::string pid;
  ASSERT_TRUE(std::getline(in, pid));
  EXPECT_TRUE(GoneWithin(pid, 1s)) << "sleep " << pid << " outlived the stop";
}

// yes never ends by itself, so the byte limit has to stop it; the ten seconds are a backstop. 1000
// is no multiple of 1024, so the message counts in bytes.
TEST(RunnerOutput, KillsWhatWritesTooMuch) {
  auto out = R().Output({"yes"}, {.time = 10s, .max_bytes = 1000});
  ASSERT_FALSE(out);
  EXPECT_EQ("yes wrote more than 1000 bytes", out.error().message);
}

TEST(RunnerOutput, ChildStartsWithDefaultSignals) {
  // The browser blocks job-control signals and ignores SIGPIPE; the child must not inherit that.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  // grep opens /proc/self itself, so the lines describe the child and not this test.
  auto out = R().Output({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, {});
  ::signal(SIGPIPE, previous);
  // Mask and SIGPIPE handler are put back before the first ASSERT, which could leave the test
  // early and pass the changes on to later ones.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(out) << out.error().message;
  unsigned long long blocked = 1, ignored = 1;
  ASSERT_EQ(2, std::sscanf(out->c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored)) << *out;
  EXPECT_EQ(0u, blocked);
  // Signal n is bit n - 1 of the mask, so SIGPIPE, 13 on Linux, is 0x1000.
  EXPECT_EQ(0u, ignored & (1ull << (SIGPIPE - 1))) << *out;
}

TEST(RunnerForeground, WaitsAndReportsTheStatus) {
  sktest::TempDir dir;
  const std::string mark = dir.Join("mark");
  // The short sleep exposes an early return: the file would not be there yet. The path travels as
  // "$0", so it needs no quoting inside the script.
  EXPECT_EQ(std::nullopt, R().Foreground({"sh", "-c", "sleep 0.1; echo done > \"$0\"", mark}));
  EXPECT_EQ("done\n", sktest::ReadFile(mark));  // it had finished when Foreground returned
  auto err = R().Foreground({"sh", "-c", "exit 7"});
  ASSERT_TRUE(err);
  EXPECT_EQ("exit status 7", err->message);
  err = R().Foreground({"no-such-program-here"});
  ASSERT_TRUE(err);
  EXPECT_EQ("No such file or directory", err->message);
}

TEST(RunnerDetached, RunsInItsOwnSessionAndIsReaped) {
  sktest::TempDir dir;
  const std::string out = dir.Join("out");
  // Field 6 of the stat line is the session id, equal to the pid for a session leader. Writing a
  // temporary file and renaming it keeps the loop below from reading half a line.
  ASSERT_EQ(std::nullopt,
            R().Detached({"sh", "-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$0.tmp\"; "
                                      "mv \"$0.tmp\" \"$0\"",
                          out}));
  std::string pid, sid;
  for (int i = 0; i < 500 && pid.empty(); ++i) {
    std::ifstream in(out);
    in >> pid >> sid;
    if (pid.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(pid.empty()) << "the detached child never ran";
  EXPECT_EQ(pid, sid);
  EXPECT_NE(std::to_string(getsid(0)), sid);
  // Once it has ended nothing of it is left: no zombie waits for a parent's wait.
  struct stat st;
  const std::string proc = "/proc/" + pid;
  // Reaping happens on another thread at no fixed moment, so allow up to 500 waits of 10 ms. A
  // zombie would still have its /proc entry.
  for (int i = 0; i < 500 && ::stat(proc.c_str(), &st) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(0, ::stat(proc.c_str(), &st)) << "still in the process table";
  auto err = R().Detached({"no-such-program-here"});
  ASSERT_TRUE(err);
  EXPECT_EQ("No such file or directory", err->message);
}

TEST(FindOnPath, LooksForAnExecutableFileInEachDirectory) {
  sktest::TempDir dir;
  sktest::WriteFile(dir.Join("tool"), "#!/bin/sh\n");
  ASSERT_EQ(0, chmod(dir.Join("tool").c_str(), 0755));
  sktest::WriteFile(dir.Join("plain"), "");
  // Mode 0755 gives the directory execute permission, so only the regular-file check can reject
  // it.
  ASSERT_EQ(0, mkdir(dir.Join("subdir").c_str(), 0755));
  const std::string path = "/nonexistent:" + dir.path();
  EXPECT_TRUE(base::FindOnPath("tool", path));
  EXPECT_FALSE(base::FindOnPath("plain", path));   // not executable
  EXPECT_FALSE(base::FindOnPath("subdir", path));  // not a file
  EXPECT_FALSE(base::FindOnPath("tool", "/nonexistent"));
  EXPECT_FALSE(base::FindOnPath("tool", ""));
  EXPECT_FALSE(base::FindOnPath(dir.Join("tool"), path));  // a name, not a path
}

}  // namespace

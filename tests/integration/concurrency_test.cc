// Every thread that shares the client record, hammered at once: the size watcher woken by a storm
// of SIGWINCH while the size keeps changing, the signal watcher redrawing on SIGCONT, background
// visits (HOME, help, search queries), configuration saves after gemini visits and from
// commands, and the main loop reading keys. Built with ThreadSanitizer, any race fails the test;
// in every build the record must come out whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "client.h"
#include "config/parser.h"
#include "support/loopback_server.h"
#include "support/test_cert.h"
#include "support/test_client.h"
#include "support/tls_server.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kHammer = 3s;

std::string Menu(const std::string& gopher, const std::string& gemini) {
  const std::string here = "\t127.0.0.1\t" + gopher + "\r\n";
  return std::string("iA menu served for the hammering\tx\tx\t1\r\n") +
         "1Again\t/menu" + here +
         "0A long text\t/text" + here +
         "7Search\t/search" + here +
         "GA capsule\t/index.gmi\t127.0.0.1\t" + gemini + "\r\n";
}

std::string LongText() {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "line " + std::to_string(i) + " of the text, with a word to find: needle\n";
  }
  return text;
}

// The keys of one round, one read each: scrolling, history, the panel, finding, commands that
// save and that visit in the background, links (the gemini one followed from the menu that "b"
// from the text page lands on, whatever background visits added meanwhile), a search query. A
// chunk meant for a prompt may be read as a key instead (a wake-up shifts them), so none of them
// starts with q.
std::vector<std::string> Round() {
  return {"j", "k", "d", "u", "G", "g", "B", "\t", "\t", "B", "/", "needle\n", "n", "N",
          ":", "home\n", ":", "set theme inverse\n", ":", "set theme normal\n",
          ":", "2\n", "j", "b", ":", "4\n", "b", ":", "3\n", "words\n", ":", "4\n", "b",
          ":", "add 1 mark\n", ":", "1\n", "R", ":", "check 2\n"};
}

TEST(Hammer, EveryThreadAtOnceLeavesTheRecordWhole) {
  // Only the signal watcher takes these, as in the program: they are blocked before any other
  // thread starts, and every thread inherits that.
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGWINCH);
  sigaddset(&watched, SIGCONT);
  sigset_t old;
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &watched, &old));

  sktest::TestCert cert = sktest::MakeTestCert();
  sktest::TlsServerOptions tls_options;
  tls_options.chain = {cert};
  tls_options.max_connections = 1 << 20;
  sktest::TlsLoopbackServer gemini(
      [](std::string_view) { return "20 text/gemini\r\n# A capsule\n=> /other Other\n"; },
      tls_options);
  sktest::LoopbackOptions gopher_options;
  gopher_options.max_connections = 1 << 20;
  std::string gopher_port;  // set before the first request can come
  std::mutex port_mu;
  sktest::LoopbackServer gopher(
      [&](std::string_view request) {
        if (request.rfind("/text", 0) == 0) return LongText();
        std::scoped_lock lock(port_mu);
        return Menu(gopher_port, gemini.Port());
      },
      gopher_options);
  {
    std::scoped_lock lock(port_mu);
    gopher_port = gopher.Port();
  }
  const std::string home = "gopher://127.0.0.1:" + gopher.Port() + "/1/menu";

  sktest::TestClient t;
  t.c.LoadConfigNow();
  {
    auto lock = t.Lock();
    t.c.Options["homeurl"] = home;
  }
  t.c.StartScreen();
  t.c.VisitNow(home);

  std::atomic<bool> stop{false};
  std::mutex poke_mu;
  std::condition_variable poke_cv;
  bool poked = false;

  std::thread signals([&] {
    while (!stop) {
      int sig = 0;
      if (sigwait(&watched, &sig) != 0) continue;
      if (sig == SIGCONT) {
        t.c.HandleSignal(SIGCONT);
        continue;
      }
      std::scoped_lock lock(poke_mu);
      poked = true;
      poke_cv.notify_one();
    }
  });
  std::thread size([&] {
    while (!stop) {
      t.c.PollSize();
      std::unique_lock lock(poke_mu);
      poke_cv.wait_for(lock, 500ms, [&] { return poked || stop.load(); });
      poked = false;
    }
  });
  std::thread storm([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> rows(3, 60), cols(8, 200);
    for (int i = 0; !stop; ++i) {
      t.term.SetSize(rows(random), cols(random));
      ::kill(::getpid(), i % 50 == 49 ? SIGCONT : SIGWINCH);
      std::this_thread::sleep_for(1ms);
    }
  });
  // What HELP does, from outside the main loop (its own address is not on this machine).
  std::thread helper([&] {
    while (!stop) {
      {
        auto lock = t.Lock();
        t.c.StartVisit(home);
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  // The main loop, fed one round of keys after another.
  const std::vector<std::string> round = Round();
  size_t next = 0;
  // A key that visits stops the visit in progress: after a command line, the visit it may have
  // started is given a moment to end before the next key, or none would ever get that far.
  t.term.OnRead([&](int) {
    const std::string& chunk = round[next++ % round.size()];
    if (next > 1 && round[(next - 2) % round.size()].ends_with("\n")) {
      for (int i = 0; i < 50; ++i) {
        {
          auto lock = t.Lock();
          if (!t.c.Loading()) break;
        }
        std::this_thread::sleep_for(1ms);
      }
    }
    t.term.QueueInput(chunk);
  });
  const auto end = std::chrono::steady_clock::now() + kHammer;
  int keys = 0;
  while (std::chrono::steady_clock::now() < end) {
    t.c.TakeControlInput();
    ++keys;
  }
  t.term.OnRead(nullptr);

  stop = true;
  helper.join();
  storm.join();
  {
    std::scoped_lock lock(poke_mu);
    poke_cv.notify_one();
  }
  size.join();
  ::pthread_kill(signals.native_handle(), SIGWINCH);  // wakes the signal watcher to see stop
  signals.join();
  {
    // The visit in progress may wait for the main loop, which has stopped, to ask a question.
    auto lock = t.Lock();
    t.c.StopVisit();
  }
  t.c.WaitForBackground();
  ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, &old, nullptr));
  std::printf("%d keys, %zu gopher and %zu gemini requests\n", keys, gopher.Requests().size(),
              gemini.Requests().size());

  // The record is whole: the history keeps its invariants, the size is the terminal's last, the
  // file parses and holds the bookmarks added.
  t.c.PollSize();
  auto lock = t.Lock();
  const Pages& pages = t.c.PageState;
  ASSERT_GT(pages.Length, 0);
  EXPECT_LE(pages.Length, 20);
  EXPECT_GE(pages.Position, 0);
  EXPECT_LT(pages.Position, pages.Length);
  EXPECT_EQ(t.c.BookMarks.Length, static_cast<int>(t.c.BookMarks.Titles.size()));
  auto file = config::Parser(sktest::ReadFile(t.c.ConfigPath())).Parse();
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(t.c.BookMarks.Titles.size(), file->Bookmarks.Titles.size());
  EXPECT_GT(gemini.Requests().size(), 0u);
  EXPECT_GT(gopher.Requests().size(), 10u);
}

sktest::TlsServerOptions Serving(const sktest::TestCert& cert) {
  sktest::TlsServerOptions o;
  o.chain = {cert};
  return o;
}

// Another copy of the program holding the configuration file's lock, as during a save of its own
// on a slow disk, and the keys this one is sent meanwhile.
struct LockedByAnotherCopy : ::testing::Test {
  LockedByAnotherCopy() {
    t.c.LoadConfigNow();
    t.c.StartScreen();
  }
  void HoldLock() {
    other.reset(::open((t.c.ConfigPath() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(other.valid());
    ASSERT_EQ(0, ::flock(other.get(), LOCK_EX));
  }
  // How long the slowest of keys took to be handled, sent at the user's pace.
  std::chrono::milliseconds SlowestKey(std::initializer_list<const char*> keys) {
    std::chrono::steady_clock::duration slowest{};
    for (const char* key : keys) {
      std::this_thread::sleep_for(20ms);  // lets whatever a visit started in the background begin
      t.term.QueueInput(key);
      const auto start = std::chrono::steady_clock::now();
      t.c.TakeControlInput();
      slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(slowest);
  }
  ino_t FileId() {
    struct stat st {};
    EXPECT_EQ(0, ::stat(t.c.ConfigPath().c_str(), &st));
    return st.st_ino;
  }

  sktest::TestCert cert = sktest::MakeTestCert();
  sktest::TlsLoopbackServer gemini{
      [](std::string_view) { return "20 text/plain\r\n" + LongText(); },
      Serving(cert)};
  const std::string address = "gemini://localhost:" + gemini.Port() + "/text";
  sktest::TestClient t;
  base::UniqueFd other;
};

TEST_F(LockedByAnotherCopy, TheSaveOfANewPinWaitsForItAloneAndHoldsUpNoKey) {
  HoldLock();
  t.c.VisitNow(address);
  {
    auto lock = t.Lock();
    ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
    ASSERT_TRUE(t.c.Certs.Exists("localhost"));
  }
  EXPECT_LT(SlowestKey({"j", "j", "d", "k", "G", "g", "B", "B"}), 1000ms);
  // Once the other copy lets go, the pin reaches the file.
  other.reset();
  t.c.WaitForBackground();
  EXPECT_NE(std::string::npos,
            sktest::ReadFile(t.c.ConfigPath()).find("[CERTS]\nlocalhost=" + cert.fingerprint));
}

TEST_F(LockedByAnotherCopy, AVisitThatPinsNothingWritesNothingAndHoldsUpNoKey) {
  t.c.VisitNow(address);  // pins the certificate, and writes the pin
  t.c.WaitForBackground();
  ASSERT_NE(std::string::npos,
            sktest::ReadFile(t.c.ConfigPath()).find("localhost=" + cert.fingerprint));
  const ino_t written = FileId();

  HoldLock();
  for (int i = 0; i < 3; ++i) {
    t.c.VisitNow(address);
    EXPECT_LT(SlowestKey({"j", "k"}), 1000ms);
  }
  other.reset();
  t.c.WaitForBackground();
  // A save would have replaced the file by a rename.
  EXPECT_EQ(written, FileId());
  auto lock = t.Lock();
  EXPECT_EQ(4, t.c.PageState.Length) << t.c.Message;
}

}  // namespace

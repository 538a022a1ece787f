// The keyboard during a load: the main loop answers keys while a visit waits on a server that
// never answers or trickles, Esc stops the load, a key that visits stops it and goes where it was
// asked, and a visit that finishes late never takes the page from the one the user moved to.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "client.h"
#include "integration/hostile_server.h"
#include "net/stop.h"
#include "support/test_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Slower than any key may take, and far shorter than a load that holds up the keyboard.
constexpr auto kKeyBound = 500ms;

std::string LongText() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " with a needle in it\n";
  return text;
}

// Waits until the peer closes the connection (or the server stops); true when it closed.
bool AwaitClose(sktest::Peer& peer) {
  char buf[4096];
  while (!peer.stopping()) {
    pollfd p{peer.fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    if (::recv(peer.fd(), buf, sizeof buf, MSG_DONTWAIT) <= 0) return true;
  }
  return false;
}

// A gopher site whose items misbehave by selector: /silent never answers, /trickle sends a byte
// every 50 ms for a second, /late answers after 400 ms. Each connection's end is recorded.
class LoadingTest : public ::testing::Test {
 protected:
  LoadingTest() {
    t.c.Limits.page.read.idle = 5s;  // a load that held up the keyboard would take this long
    auto lock = t.Lock();
    t.c.Options["homeurl"] = At("0/late");
  }
  ~LoadingTest() override {
    // The server goes first, so that a visit still waiting on it ends before the record does.
    server.reset();
  }

  std::string At(std::string_view item) const {
    return "gopher://127.0.0.1:" + server->Port() + "/" + std::string(item);
  }
  void Serve(sktest::Peer& peer) {
    std::string request = peer.ReadRequest();
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) {
      request.pop_back();
    }
    const std::string at = "\t127.0.0.1\t" + peer.LocalPort() + "\r\n";
    ++requests;
    if (request == "/menu") {
      peer.Send("0Text\t/text" + at + "0Silent\t/silent" + at + "0Trickle\t/trickle" + at +
                "0Late\t/late" + at + "9A download\t/trickle.bin" + at + ".\r\n");
    } else if (request == "/text") {
      peer.Send(LongText());
    } else if (request == "/silent") {
      if (AwaitClose(peer)) closed_at = Clock::now();
    } else if (request.starts_with("/trickle")) {
      for (int i = 0; i < 20 && peer.Send("x"); ++i) {
        if (!peer.Pause(50ms)) break;
      }
    } else if (request == "/late") {
      if (peer.Pause(400ms)) peer.Send("the late page\n");
    }
  }

  // One turn of the main loop with chunks as what the user types next; how long it took.
  Clock::duration Keys(std::initializer_list<std::string> chunks) {
    for (const std::string& chunk : chunks) t.term.QueueInput(chunk);
    const auto start = Clock::now();
    t.c.TakeControlInput();
    return Clock::now() - start;
  }
  // Waits up to limit for done, checked with the record's lock held.
  bool Within(Clock::duration limit, const std::function<bool()>& done) {
    return t.Within(limit, done);
  }

  std::string Current() {
    const Page* p = t.c.PageState.Current();
    return p ? p->Location.Resource : "";
  }
  // The menu, then the long text from it; then the address of item typed, left loading.
  void LoadFromText(const std::string& item) {
    t.c.VisitNow(At("1/menu"));
    Keys({":", "1\n"});
    ASSERT_TRUE(Within(2s, [&] { return Current() == "/text"; })) << t.c.Message;
    ASSERT_TRUE(Within(2s, [&] { return !t.c.Loading(); }));
    const int before = requests;
    Keys({":", At(item) + "\n"});
    ASSERT_TRUE(Within(2s, [&] { return requests > before; }));
  }

  sktest::TestClient t;
  std::atomic<int> requests{0};
  std::atomic<Clock::time_point> closed_at{Clock::time_point{}};
  std::unique_ptr<sktest::HostileServer> server =
      std::make_unique<sktest::HostileServer>([this](sktest::Peer& p) { Serve(p); });
};

TEST_F(LoadingTest, KeysAreAnsweredWhileALoadWaitsOrTrickles) {
  for (const char* item : {"0/silent", "0/trickle"}) {
    SCOPED_TRACE(item);
    LoadFromText(item);
    struct Step {
      std::initializer_list<std::string> keys;
      std::function<bool()> done;
    };
    const Step steps[] = {
        {{"j"}, [&] { return t.c.PageState.Current()->ScrollPosition == 1; }},
        {{"G"},
         [&] {
           const Page& p = *t.c.PageState.Current();
           return p.ScrollPosition == static_cast<int>(p.WrappedContent.size()) + 3 - 24;
         }},
        {{"/", "needle\n"}, [&] { return t.c.PageState.Current()->FoundLinkLines.size() == 400; }},
        {{"n"}, [&] { return t.c.PageState.Current()->SearchIndex == 1; }},
        {{"B"}, [&] { return t.c.BookMarks.IsOpen; }},
        {{"\t"}, [&] { return !t.c.BookMarks.IsFocused; }},
        {{"B"}, [&] { return !t.c.BookMarks.IsOpen; }},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(*s.keys.begin());
      EXPECT_LT(Keys(s.keys), kKeyBound);
      auto lock = t.Lock();
      EXPECT_TRUE(s.done());
      EXPECT_TRUE(t.c.Loading());
      EXPECT_EQ("/text", Current());
    }
    // Esc ends the load; the page shown stays.
    EXPECT_LT(Keys({"\x1b"}), kKeyBound);
    auto lock = t.Lock();
    EXPECT_FALSE(t.c.Loading());
    EXPECT_EQ(net::kStoppedText, t.c.Message);
    EXPECT_EQ("/text", Current());
  }
}

TEST_F(LoadingTest, AKeyThatVisitsStopsTheLoadAndGoesWhereItWasAsked) {
  t.c.VisitNow(At("1/menu"));
  Keys({":", "2\n"});  // silent
  ASSERT_TRUE(Within(2s, [&] { return requests == 2; }));
  EXPECT_LT(Keys({":", "1\n"}), kKeyBound);
  ASSERT_TRUE(Within(2s, [&] { return Current() == "/text"; })) << t.c.Message;
  ASSERT_TRUE(Within(2s, [&] { return !t.c.Loading(); }));
  auto lock = t.Lock();
  EXPECT_EQ(2, t.c.PageState.Length);
  EXPECT_EQ("", t.c.Message);
  // b and f leave a load behind too, and say nothing of it.
  t.c.StartVisit(At("0/silent"));
  lock.unlock();
  ASSERT_TRUE(Within(2s, [&] { return requests == 4; }));
  EXPECT_LT(Keys({"b"}), kKeyBound);
  lock.lock();
  EXPECT_FALSE(t.c.Loading());
  EXPECT_EQ("/menu", Current());
}

TEST_F(LoadingTest, EscStopsTheLoadAndWhatArrivesAfterIsDropped) {
  t.c.VisitNow(At("1/menu"));
  // Idle, Esc does nothing.
  {
    auto lock = t.Lock();
    t.c.Say("untouched");
  }
  Keys({"\x1b"});
  {
    auto lock = t.Lock();
    EXPECT_EQ("untouched", t.c.Message);
  }
  // An arrow key starts with ESC too, and stops nothing.
  Keys({":", "4\n"});  // late
  ASSERT_TRUE(Within(2s, [&] { return requests == 2; }));
  Keys({"\x1b[A"});
  {
    auto lock = t.Lock();
    EXPECT_TRUE(t.c.Loading());
  }
  EXPECT_LT(Keys({"\x1b"}), kKeyBound);
  {
    auto lock = t.Lock();
    EXPECT_FALSE(t.c.Loading());
    EXPECT_EQ(net::kStoppedText, t.c.Message);
    EXPECT_FALSE(t.c.MessageIsErr);
  }
  // The reply the server sends later is shown nowhere.
  std::this_thread::sleep_for(600ms);
  auto lock = t.Lock();
  sktest::Settle(t.c);
  EXPECT_EQ(1, t.c.PageState.Length);
  EXPECT_EQ("/menu", Current());
  EXPECT_EQ(net::kStoppedText, t.c.Message);
}

TEST_F(LoadingTest, EscDuringADownloadSavesNothing) {
  t.c.VisitNow(At("1/menu"));
  Keys({":", "5\n"});  // a download that trickles for a second
  ASSERT_TRUE(Within(2s, [&] { return requests == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(Keys({"\x1b"}), kKeyBound);
  auto lock = t.Lock();
  EXPECT_EQ(net::kStoppedText, t.c.Message);
  sktest::Settle(t.c);
  EXPECT_EQ(net::kStoppedText, t.c.Message);
  EXPECT_TRUE(std::filesystem::is_empty(t.dir.Join("save")));
}

TEST_F(LoadingTest, ALateHomeNeverTakesThePageTheUserMovedTo) {
  t.c.VisitNow(At("1/menu"));
  Keys({":", "home\n"});  // answers after 400 ms
  ASSERT_TRUE(Within(2s, [&] { return requests == 2; }));
  Keys({":", "1\n"});
  auto lock = t.Lock();
  sktest::Settle(t.c);
  std::this_thread::sleep_for(100ms);  // past the late answer
  EXPECT_EQ(2, t.c.PageState.Length);
  EXPECT_EQ("/text", Current());
  EXPECT_EQ("", t.c.Message);
}

// The stop reaches the connection: the server sees it closed at once, by Esc and by a new visit.
TEST_F(LoadingTest, AStoppedLoadClosesItsConnection) {
  t.c.VisitNow(At("1/menu"));
  for (const char* stop : {"\x1b", ":"}) {
    SCOPED_TRACE(stop[0] == ':' ? "a visit" : "Esc");
    closed_at = Clock::time_point{};
    const int before = requests;
    Keys({":", "2\n"});
    ASSERT_TRUE(Within(2s, [&] { return requests == before + 1; }));
    const auto stopped = Clock::now();
    if (stop[0] == ':')
      Keys({":", "4\n"});
    else
      Keys({stop});
    ASSERT_TRUE(Within(2s, [&] { return closed_at.load() != Clock::time_point{}; }));
    EXPECT_LT(closed_at.load() - stopped, 1s);
  }
}

}  // namespace

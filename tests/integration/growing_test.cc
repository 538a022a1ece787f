// Pages that grow as they arrive: shown once a screenful (or a tenth of a second's worth) has
// come, grown in place, and in the end exactly the page the whole reply makes at once; a reply
// that fails part way gives the page before back, and Esc keeps what was shown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "gopher/gopher.h"
#include "integration/hostile_server.h"
#include "support/test_cert.h"
#include "support/test_client.h"
#include "support/tls_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Held shut until the test opens it; a server waits at it half way through its reply.
class Gate {
 public:
  void Open() {
    std::scoped_lock lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // False when the server is stopping first.
  bool Await(sktest::Peer& peer) {
    std::unique_lock lock(mu_);
    while (!open_) {
      if (peer.stopping()) return false;
      cv_.wait_for(lock, 20ms);
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

std::string Menu(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    out += "0Item number " + std::to_string(i) + " of the menu\t/item" + std::to_string(i) +
           "\texample.org\t70\r\n";
  }
  return out;
}

std::string Text(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    out += "Line " + std::to_string(i) + " of a text long enough to be wrapped at eighty "
           "columns, with a needle\n";
  }
  return out;
}

std::vector<std::string> Rows(const Lines& lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

class GrowingTest : public ::testing::Test {
 protected:
  GrowingTest() { t.c.Limits.page.read.idle = 10s; }
  ~GrowingTest() override {
    gate->Open();
    server.reset();
  }

  // A gopher server sending head, then (once the gate opens) tail, or a reset when tail is
  // empty.
  void Serve(std::string head, std::string tail) {
    gate = std::make_shared<Gate>();
    server = std::make_unique<sktest::HostileServer>([g = gate, head, tail](sktest::Peer& p) {
      p.ReadRequest();
      p.Send(head);
      if (!g->Await(p)) return;
      if (tail.empty()) p.Reset();
      else p.Send(tail);
    });
  }
  std::string At(std::string_view item) const {
    return "gopher://127.0.0.1:" + server->Port() + "/" + std::string(item);
  }
  void Type(const std::string& line) {
    t.term.QueueInput(":");
    t.term.QueueInput(line + "\n");
    t.c.TakeControlInput();
  }
  bool Within(Clock::duration limit, const std::function<bool()>& done) {
    return t.Within(limit, done);
  }

  bool Idle() {
    return Within(5s, [&] { return !t.c.Loading(); });
  }
  // The page the whole of bytes makes at once, wrapped for the screen.
  Page Whole(const std::string& address, std::string_view type, const std::string& bytes) {
    auto lock = t.Lock();
    gopher::Reply r = gopher::Render(type, bytes);
    Page pg = MakePage(*MakeUrl(address, t.c.AddressContext()), std::move(r.text), {});
    pg.Links = std::move(r.links);
    pg.WrapContent(t.c.Width - 1, false);
    return pg;
  }
  void VisitLocal(const std::string& text) {
    const std::string before = t.dir.Join("before.txt");
    sktest::WriteFile(before, text);
    t.c.VisitNow(before);
  }

  sktest::TestClient t;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::unique_ptr<sktest::HostileServer> server;
};

TEST_F(GrowingTest, AMenuAndATextAreShownPartWayAndEndAsTheWholeReply) {
  struct Case {
    std::string type, head, tail;
  };
  // The menu's head fills more than a screen; the text's head is three lines, shown once a
  // tenth of a second has passed.
  for (const Case& c : {Case{"1", Menu(0, 40), Menu(40, 300) + ".\r\n"},
                        Case{"0", Text(0, 3), Text(3, 2000)}}) {
    SCOPED_TRACE(c.type);
    Serve(c.head, c.tail);
    VisitLocal("before\n");
    const std::string address = At(c.type + "/doc");
    Type(address);
    ASSERT_TRUE(Within(3s, [&] {
      const Page* p = t.c.PageState.Current();
      return p && p->Location.Full == address;
    })) << t.c.Message;
    Page whole = Whole(address, c.type, c.head + c.tail);
    {
      auto lock = t.Lock();
      const Page& p = *t.c.PageState.Current();
      EXPECT_TRUE(t.c.Loading());
      EXPECT_TRUE(p.Growing());
      EXPECT_EQ(address, t.c.TopBar.url);
      // What is shown is the start of the whole page, its links numbered as they will stay.
      const std::vector<std::string> shown = Rows(p.WrappedContent), all = Rows(whole.WrappedContent);
      ASSERT_GT(shown.size(), 1u);
      ASSERT_LE(shown.size(), all.size());
      for (size_t i = 0; i + 1 < shown.size(); ++i) EXPECT_EQ(all[i], shown[i]) << i;
      ASSERT_LE(p.Links.size(), whole.Links.size());
      for (size_t i = 0; i < p.Links.size(); ++i) EXPECT_EQ(whole.Links[i], p.Links[i]);
      if (c.type == "1") {
        EXPECT_EQ(40u, p.Links.size());
      }
    }
    gate->Open();
    ASSERT_TRUE(Idle());
    auto lock = t.Lock();
    const Page& p = *t.c.PageState.Current();
    EXPECT_FALSE(p.Growing());
    EXPECT_EQ(whole.RawContent, p.RawContent);
    EXPECT_EQ(Rows(whole.WrappedContent), Rows(p.WrappedContent));
    EXPECT_EQ(whole.Links, p.Links);
    EXPECT_EQ(2, t.c.PageState.Length);
    EXPECT_EQ("", t.c.Message);
    lock.unlock();
    gate->Open();
    server.reset();
    t.c.PageState = Pages();
  }
}

TEST_F(GrowingTest, AReplyThatFailsPartWayGivesThePageBeforeBack) {
  Serve(Text(0, 200), "");  // a reset once the gate opens
  VisitLocal("the page before\n");
  const std::string address = At("0/doc");
  Type(address);
  ASSERT_TRUE(Within(3s, [&] { return t.c.PageState.Length == 2; }));
  gate->Open();
  ASSERT_TRUE(Idle());
  auto lock = t.Lock();
  EXPECT_EQ(1, t.c.PageState.Length);
  EXPECT_EQ("the page before\n", t.c.PageState.Current()->RawContent);
  EXPECT_EQ(t.c.PageState.Current()->Location.Full, t.c.TopBar.url);
  EXPECT_TRUE(t.c.MessageIsErr);
  EXPECT_NE("", t.c.Message);
}

TEST_F(GrowingTest, AReloadThatFailsPartWayPutsThePageItReplacedBack) {
  std::atomic<int> visits{0};
  server = std::make_unique<sktest::HostileServer>([&](sktest::Peer& p) {
    p.ReadRequest();
    if (visits++ == 0) {
      p.Send(Text(0, 50));
      return;
    }
    p.Send(Text(100, 300));
    if (gate->Await(p)) p.Reset();
  });
  const std::string address = At("0/doc");
  t.c.VisitNow(address);
  {
    auto lock = t.Lock();
    ASSERT_EQ(Text(0, 50), t.c.PageState.Current()->RawContent) << t.c.Message;
  }
  Type("R");
  ASSERT_TRUE(Within(3s, [&] { return t.c.PageState.Current()->Growing(); }));
  gate->Open();
  ASSERT_TRUE(Idle());
  auto lock = t.Lock();
  EXPECT_EQ(1, t.c.PageState.Length);
  EXPECT_FALSE(t.c.PageState.Current()->Growing());
  EXPECT_EQ(Text(0, 50), t.c.PageState.Current()->RawContent);
  EXPECT_TRUE(t.c.MessageIsErr);
}

TEST_F(GrowingTest, EscKeepsWhatWasShownAsThePage) {
  Serve(Text(0, 100), Text(100, 200));
  VisitLocal("before\n");
  const std::string address = At("0/doc");
  Type(address);
  ASSERT_TRUE(Within(3s, [&] { return t.c.PageState.Length == 2; }));
  t.term.QueueInput("\x1b");
  t.c.TakeControlInput();
  ASSERT_TRUE(Idle());
  // Nothing the server sends later reaches the page.
  gate->Open();
  std::this_thread::sleep_for(100ms);
  auto lock = t.Lock();
  EXPECT_EQ("The load was stopped", t.c.Message);
  EXPECT_EQ(2, t.c.PageState.Length);
  const Page& p = *t.c.PageState.Current();
  EXPECT_EQ(address, p.Location.Full);
  EXPECT_FALSE(p.Growing());
  EXPECT_FALSE(p.RawContent.empty());
  EXPECT_TRUE(Text(0, 100).starts_with(p.RawContent));
  // The part kept wraps as that text does whole.
  Page alone = MakePage(p.Location, p.RawContent, {});
  alone.WrapContent(p.WrapWidth, false);
  EXPECT_EQ(Rows(alone.WrappedContent), Rows(p.WrappedContent));
}

// A resize while a big page arrives draws the new screen from a window and wraps the rest on a
// thread of its own; what arrives meanwhile waits aside and is walked after, and the page ends as
// the whole reply wrapped at the last width, however the resizes and the arrivals interleave.
TEST_F(GrowingTest, AResizeWhileThePageArrivesEndsAsTheWholeReplyAtTheNewWidth) {
  for (const int pause : {0, 3}) {
    SCOPED_TRACE(pause);
    const std::string head = Text(0, 3000), tail = Text(3000, 9000);
    gate = std::make_shared<Gate>();
    server = std::make_unique<sktest::HostileServer>([g = gate, head, tail, pause](
                                                         sktest::Peer& p) {
      p.ReadRequest();
      p.Send(head);
      if (!g->Await(p)) return;
      for (size_t at = 0; at < tail.size(); at += 16 << 10) {
        if (!p.Send(std::string_view(tail).substr(at, 16 << 10))) return;
        if (pause > 0 && !p.Pause(std::chrono::milliseconds(pause))) return;
      }
    });
    {
      auto lock = t.Lock();
      t.c.PageState.ScreenFirstFrom = 64 << 10;
    }
    VisitLocal("before\n");
    const std::string address = At("0/doc");
    Type(address);
    ASSERT_TRUE(Within(3s, [&] {
      const Page* p = t.c.PageState.Current();
      return p && p->Location.Full == address && p->Content().size() == head.size();
    })) << t.c.Message;
    uint32_t top = 0;
    {
      auto lock = t.Lock();
      Page& p = *t.c.PageState.Current();
      p.ScrollPosition = 1000;
      top = p.LineStarts()[1000];
    }
    t.term.SetSize(24, 120);
    t.c.PollSize();
    {
      auto lock = t.Lock();
      const Page& p = *t.c.PageState.Current();
      EXPECT_TRUE(p.Growing());
      EXPECT_EQ(119, p.WrapWidth);
      // The line at the top holds the place in the text that was at the top.
      const LineStartsView starts = p.LineStarts();
      const auto at = static_cast<size_t>(p.ScrollPosition);
      ASSERT_LT(at + 1, starts.size());
      EXPECT_LE(starts[at], top);
      EXPECT_GT(starts[at + 1], top);
    }
    gate->Open();
    // Resized again while the rest arrives, to a width it was at and to another.
    for (const int cols : {100, 80, 132}) {
      std::this_thread::sleep_for(2ms);
      t.term.SetSize(24, cols);
      t.c.PollSize();
    }
    ASSERT_TRUE(Within(5s, [&] {
      return !t.c.Loading() && !t.c.PageState.Current()->Rewrapping();
    }));
    Page whole = Whole(address, "0", head + tail);
    auto lock = t.Lock();
    const Page& p = *t.c.PageState.Current();
    EXPECT_FALSE(p.Growing());
    EXPECT_FALSE(p.Rewrapping());
    EXPECT_EQ(head + tail, p.RawContent);
    EXPECT_EQ(131, p.WrapWidth);
    EXPECT_EQ(Rows(whole.WrappedContent), Rows(p.WrappedContent));
    EXPECT_EQ("", t.c.Message);
    t.c.PageState = Pages();
    t.c.Width = 80;
    t.term.SetSize(24, 80);
    lock.unlock();
    server.reset();
  }
}

TEST_F(GrowingTest, AGemtextPageGrowsWithItsLinksAndEndsAsTheWholeReply) {
  std::string body = "# A long page\n";
  for (int i = 0; i < 300; ++i) {
    body += "=> /page" + std::to_string(i) + ".gmi Link number " + std::to_string(i) + "\n";
    body += "Some text between the links, long enough to need wrapping at the width of the "
            "screen that shows it.\n";
  }
  const std::string reply = "20 text/gemini\r\n" + body;
  sktest::TlsServerOptions slow;
  slow.chain = {sktest::MakeTestCert()};
  slow.chunk_size = 4096;
  slow.chunk_pause = 150ms;
  sktest::TlsLoopbackServer paced([&](std::string_view) { return reply; }, slow);
  sktest::TlsServerOptions fast;
  fast.chain = slow.chain;
  sktest::TlsLoopbackServer whole([&](std::string_view) { return reply; }, fast);

  const std::string address = "gemini://localhost:" + paced.Port() + "/long.gmi";
  Type(address);
  ASSERT_TRUE(Within(3s, [&] {
    const Page* p = t.c.PageState.Current();
    return p && p->Growing() && !p->Links.empty();
  })) << t.c.Message;
  ASSERT_TRUE(Idle());
  t.c.VisitNow("gemini://localhost:" + whole.Port() + "/long.gmi");
  auto lock = t.Lock();
  ASSERT_EQ(2, t.c.PageState.Length) << t.c.Message;
  const Page& grown = t.c.PageState.History[0];
  const Page& at_once = t.c.PageState.History[1];
  EXPECT_FALSE(grown.Growing());
  EXPECT_EQ(Rows(at_once.WrappedContent), Rows(grown.WrappedContent));
  ASSERT_EQ(300u, grown.Links.size());
  for (size_t i = 0; i < grown.Links.size(); ++i) {
    EXPECT_EQ(std::string(at_once.Links[i]).substr(at_once.Links[i].find("/page")),
              std::string(grown.Links[i]).substr(grown.Links[i].find("/page")));
  }
}

}  // namespace

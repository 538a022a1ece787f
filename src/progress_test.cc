// The byte counts of long transfers on the message row.
#include "progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "support/loopback_server.h"
#include "support/test_client.h"

namespace {

using std::chrono::milliseconds;
using Clock = ProgressMeter::Clock;

TEST(ByteCount, DecimalUnitsWithOneDecimal) {
  const std::pair<size_t, std::string_view> cases[] = {
      {0, "0 B"},          {999, "999 B"},           {1000, "1.0 kB"},
      {12345, "12.3 kB"},  {999949, "999.9 kB"},     {999950, "1.0 MB"},
      {1200000, "1.2 MB"}, {3400000000, "3.4 GB"},   {SIZE_MAX, "18.4 EB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(want, ByteCount(bytes)) << bytes;
}

TEST(ProgressMeter, DueAfterTheDelayFromTheFirstByteThenPerInterval) {
  ProgressMeter m(milliseconds(1000), milliseconds(250));
  const Clock::time_point t0 = Clock::now();
  EXPECT_FALSE(m.Due(t0));  // the first byte starts the clock
  EXPECT_FALSE(m.Due(t0 + milliseconds(600)));
  EXPECT_FALSE(m.Due(t0 + milliseconds(1000)));  // "more than" the delay
  EXPECT_TRUE(m.Due(t0 + milliseconds(1001)));
  EXPECT_FALSE(m.Due(t0 + milliseconds(1200)));
  EXPECT_TRUE(m.Due(t0 + milliseconds(1251)));
  // A pause in the transfer does not bring the delay back.
  EXPECT_TRUE(m.Due(t0 + milliseconds(9000)));
}

// A meter that is due on every read after the first.
ProgressMeter Eager() { return ProgressMeter(Clock::duration(-1), Clock::duration::zero()); }

TEST(TransferProgress, CountFollowsTheTransfersMessageOnItsRowOnly) {
  sktest::TestClient t;
  auto lock = t.Lock();
  t.c.SetMessage("Saving report.pdf ...", false);
  auto progress = t.c.TransferProgress({}, Eager());
  lock.unlock();

  t.term.ClearOutput();
  progress(100);  // the first read only starts the clock
  EXPECT_EQ("", t.term.Output());
  progress(1'200'000);
  progress(3'400'000);
  lock.lock();
  EXPECT_EQ("Saving report.pdf ... 3.4 MB", t.c.Message);
  EXPECT_FALSE(t.c.MessageIsErr);
  // Only the message row was written: the cursor went to it, never home for a whole frame.
  const std::string out = t.term.Output();
  EXPECT_NE(std::string::npos, out.find("\033[23;0H")) << out;
  EXPECT_EQ(std::string::npos, out.find("\033[0;0H")) << out;
  EXPECT_NE(std::string::npos, out.find("Saving report.pdf ... 1.2 MB")) << out;
}

TEST(TransferProgress, AnotherMessageWins) {
  struct Case {
    std::string_view name;
    std::string_view message;
    bool error;
  };
  // A key that cleared the row, a scroll's answer, and an error from elsewhere all stay.
  const Case cases[] = {{"cleared", "", false},
                        {"information", "You are already at the top", false},
                        {"error", "Loading...", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sktest::TestClient t;
    auto lock = t.Lock();
    t.c.SetMessage("Loading...", false);
    auto progress = t.c.TransferProgress({}, Eager());
    progress(1);
    lock.unlock();
    progress(5000);
    lock.lock();
    ASSERT_EQ("Loading... 5.0 kB", t.c.Message);
    t.c.SetMessage(k.message, k.error);
    lock.unlock();
    progress(9000);
    lock.lock();
    EXPECT_EQ(k.message, t.c.Message);
    EXPECT_EQ(k.error, t.c.MessageIsErr);
  }
}

TEST(TransferProgress, ABackgroundGopherVisitCountsThenShowsThePage) {
  // 48 kB in pieces of 1 kB every 40 milliseconds: about two seconds of arriving bytes.
  sktest::LoopbackOptions opts;
  opts.chunk_size = 1000;
  opts.chunk_pause = milliseconds(40);
  sktest::LoopbackServer server([](std::string_view) { return std::string(48000, 'x'); }, opts);
  sktest::TestClient t;
  {
    auto lock = t.Lock();
    t.c.StartVisit("gopher://127.0.0.1:" + server.Port() + "/0/slow");
  }
  // Redraws from this thread meanwhile, as the size watcher's would be.
  std::atomic<bool> done{false};
  std::thread drawer([&] {
    while (!done) {
      {
        auto lock = t.Lock();
        t.c.Draw();
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  t.c.WaitForBackground();
  done = true;
  drawer.join();
  auto lock = t.Lock();
  const std::string out = t.term.Output();
  // "Loading..." alone first, then with a count.
  size_t at = out.find("Loading... ");
  while (at != std::string::npos && !std::isdigit(static_cast<unsigned char>(out[at + 11]))) {
    at = out.find("Loading... ", at + 1);
  }
  ASSERT_NE(std::string::npos, at) << out.substr(0, 400);
  EXPECT_EQ(" kB", out.substr(out.find_first_not_of("0123456789.", at + 11), 3));
  ASSERT_NE(nullptr, t.c.PageState.Current());
  EXPECT_EQ(48000u, t.c.PageState.Current()->RawContent.size());
  EXPECT_EQ("", t.c.Message);
}

}  // namespace

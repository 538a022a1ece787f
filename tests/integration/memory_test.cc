// Memory as a bound: a web body grows within its cap, and a visit that runs out of memory fails
// alone. Running out is made to happen on purpose: this program's operator new refuses, while a
// test asks it to, every single block from a given size up, as a process under a low address
// space limit would.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "client.h"
#include "http/http.h"
#include "integration/hostile_server.h"
#include "integration/probe.h"
#include "support/test_client.h"
#include "tdiv/test_pictures.h"

namespace {

// Blocks of at least this many bytes are refused; none while it is 0.
std::atomic<size_t> g_refuse_from{0};

}  // namespace

// The whole family is replaced, so that every block is taken and given back by the same pair
// (the sanitizers check that).
namespace {

void* Allocate(std::size_t n) noexcept {
  const size_t refuse = g_refuse_from.load(std::memory_order_relaxed);
  if (refuse != 0 && n >= refuse) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

void* AllocateOrThrow(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return AllocateOrThrow(n); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using sktest::HostileServer;
using sktest::Peer;

// Refuses blocks of bytes or more from operator new while it lives, and leaves the process
// little more address space than it has (blocks from malloc and realloc, which large buffers
// use, are refused then too), as a process under a low address space limit would find.
class ScarceMemory {
 public:
  explicit ScarceMemory(size_t bytes) {
    g_refuse_from = bytes;
    if (::getrlimit(RLIMIT_AS, &was_) == 0) {
      rlimit low = was_;
      low.rlim_cur = AddressSpace() + kHeadroom;
      limited_ = ::setrlimit(RLIMIT_AS, &low) == 0;
    }
  }
  ~ScarceMemory() {
    if (limited_) ::setrlimit(RLIMIT_AS, &was_);
    g_refuse_from = 0;
  }
  ScarceMemory(const ScarceMemory&) = delete;
  ScarceMemory& operator=(const ScarceMemory&) = delete;

 private:
  // Enough for a small page, a thread and its stack; far from a page of millions of lines.
  static constexpr size_t kHeadroom = 64u << 20;
  // The address space in use (VmSize), in bytes.
  static size_t AddressSpace() {
    std::ifstream status("/proc/self/status");
    std::string key;
    size_t kib = 0;
    while (status >> key) {
      if (key == "VmSize:") {
        status >> kib;
        break;
      }
    }
    return kib * 1024;
  }
  rlimit was_{};
  bool limited_ = false;
};

constexpr size_t kScarce = 4u << 20;

// The sanitizers reserve vast address space of their own, so no limit can be set under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "no address space limit under the sanitizers"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

// A client showing a small local page, the one every failed visit must leave in place.
struct ShowingAPage {
  sktest::TestClient t;
  std::string before = t.dir.Join("before.txt");
  ShowingAPage() {
    sktest::WriteFile(before, "The page before.\n");
    t.c.VisitNow(before);
    auto lock = t.Lock();
    EXPECT_EQ(1, t.c.PageState.Length);
  }
  // The visit of address under scarce memory fails with the message and changes nothing else.
  void ExpectFailsAlone(const std::string& address) {
    {
      ScarceMemory scarce(kScarce);
      t.c.VisitNow(address);
    }
    auto lock = t.Lock();
    EXPECT_EQ("Not enough memory to show this page", t.c.Message);
    EXPECT_TRUE(t.c.MessageIsErr);
    EXPECT_EQ(1, t.c.PageState.Length);
    EXPECT_EQ(0, t.c.PageState.Position);
    ASSERT_NE(nullptr, t.c.PageState.Current());
    EXPECT_EQ("local://" + before, t.c.PageState.Current()->Location.Full);
    EXPECT_EQ("local://" + before, t.c.TopBar.url);
  }
  // With memory enough, the visit of address shows its page after the one before.
  void ExpectShown(const std::string& address) {
    t.c.VisitNow(address);
    auto lock = t.Lock();
    EXPECT_EQ(2, t.c.PageState.Length);
    EXPECT_EQ("", t.c.Message);
  }
};

TEST(OutOfMemory, ALargeGopherPageFailsItsVisitAlone) {
  SKIP_UNDER_SANITIZERS();
  // A page of twelve million lines: their records need more memory than is left.
  const std::string text(12u << 20, '\n');
  // Sent from where it lies, so that the server itself asks for no large block.
  HostileServer server([&](Peer& p) {
    p.ReadRequest();
    p.Send(text);
  });
  ShowingAPage s;
  s.ExpectFailsAlone("gopher://127.0.0.1:" + server.Port() + "/0/large.txt");
  // With memory enough the same page is shown.
  s.ExpectShown("gopher://127.0.0.1:" + server.Port() + "/0/large.txt");
}

TEST(OutOfMemory, ALargeLocalFileFailsItsVisitAlone) {
  SKIP_UNDER_SANITIZERS();
  ShowingAPage s;
  const std::string large = s.t.dir.Join("large.txt");
  sktest::WriteFile(large, std::string(12u << 20, '\n'));
  s.ExpectFailsAlone(large);
}

// The picture module runs out inside itself, behind the boundary of a loaded library.
TEST(OutOfMemory, APictureThatCannotBeDecodedInMemoryFailsItsVisitAlone) {
  tdiv::pictures::Png png{.width = 1024, .height = 1024, .colour = tdiv::pictures::kRgb,
                          .depth = 16, .interlaced = true};
  png.rows.assign(size_t{1024} * 1024 * 6, 0);
  ShowingAPage s;
  const std::string picture = s.t.dir.Join("interlaced.png");
  sktest::WriteFile(picture, tdiv::pictures::EncodePng(png));
  s.ExpectFailsAlone(picture);
  s.ExpectShown(picture);
}

// A background visit (HELP, HOME, a search) is guarded the same way as one from the main loop.
TEST(OutOfMemory, ABackgroundVisitFailsAlone) {
  SKIP_UNDER_SANITIZERS();
  ShowingAPage s;
  const std::string large = s.t.dir.Join("large.txt");
  sktest::WriteFile(large, std::string(12u << 20, '\n'));
  {
    ScarceMemory scarce(kScarce);
    {
      auto lock = s.t.Lock();
      s.t.c.StartVisit(large);
    }
    s.t.c.WaitForBackground();
  }
  auto lock = s.t.Lock();
  EXPECT_EQ("Not enough memory to show this page", s.t.c.Message);
  EXPECT_EQ(1, s.t.c.PageState.Length);
}

// A page costs little more than its document while it loads: a text is kept in the block it was
// read into, and a menu is rendered as it arrives, never held whole beside its rendering. Each
// item of the menu carries a long fifth field, which renders as nothing, so that holding the
// reply would show.
TEST(PeakMemory, APageLoadsInLittleMoreThanItsDocument) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed blocks and copy on every realloc";
#endif
  std::string menu;
  const std::string plus(200, '+');
  for (int i = 0; menu.size() < (16u << 20); ++i) {
    menu += "0Item " + std::to_string(i) + "\t/" + std::to_string(i) + "\th\t70\t" + plus + "\r\n";
  }
  const std::string text(24u << 20, 'x');
  struct Case {
    const char* name;
    const std::string& reply;
    std::string selector;
    size_t bound;
  };
  const Case cases[] = {
      // Its text, links and lines as they arrive; the reply itself is never held.
      {"menu", menu, "/1/menu", menu.size() * 3 / 4},
      {"text", text, "/0/text.txt", text.size() + text.size() / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server([&](Peer& p) {
      p.ReadRequest();
      p.Send(c.reply);
    });
    ShowingAPage s;
    size_t growth;
    {
      sktest::PeakResident peak;
      s.ExpectShown("gopher://127.0.0.1:" + server.Port() + c.selector);
      growth = peak.Growth();
    }
    EXPECT_LT(growth, c.bound) << "resident memory grew by " << (growth >> 20) << " MiB";
  }
}

// An endless chunked body is refused at its cap, having held little more than the cap: a string
// doubling its way there would hold twice as much while it copies.
TEST(WebBody, AnEndlessChunkedReplyIsRefusedWithinItsCap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed blocks and copy on every realloc";
#endif
  HostileServer server([](Peer& p) {
    p.ReadRequest();
    if (!p.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Transfer-Encoding: chunked\r\n\r\n")) {
      return;
    }
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    while (p.Send(chunk)) {
    }
  });
  http::Limits limits;
  limits.transfer.read.max_bytes = 64u << 20;
  sktest::PeakResident peak;
  auto body = http::Fetch("http://127.0.0.1:" + server.Port() + "/endless", limits);
  ASSERT_FALSE(body);
  EXPECT_EQ("The reply is larger than 64 MiB", body.error().message);
  EXPECT_LT(peak.Growth(), 96u << 20) << "resident memory grew by " << (peak.Growth() >> 20)
                                      << " MiB";
}

}  // namespace

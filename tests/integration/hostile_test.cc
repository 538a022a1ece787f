// Hostile servers on loopback, visited through the whole client as a user would: silence, a
// trickle, endless and huge replies, broken bytes, terminal-control payloads, malformed menus,
// resets. Each visit must end within its bounds with a clear message, stay within bounded memory,
// leave no thread or descriptor behind, and let no control sequence of the server's reach the
// terminal (only SGR, and only with the colour theme).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "integration/hostile_server.h"
#include "integration/probe.h"
#include "support/screen.h"
#include "support/test_cert.h"
#include "support/test_client.h"
#include "support/tls_server.h"

namespace {

using namespace std::chrono_literals;
using sktest::HostileServer;
using sktest::Peer;

// Short bounds, so that each case ends in a second or two; the page cap is the program's own.
VisitLimits TestLimits() {
  VisitLimits l;
  l.page.connect = 2000ms;
  l.page.handshake = 1500ms;
  l.page.read.idle = 1500ms;
  l.page.read.window = 1000ms;
  l.page.read.window_floor = 64;
  return l;
}

// The sanitizers run the code slower and shadow every byte it touches (ThreadSanitizer many
// times over); a page shown as it arrives is parsed and wrapped up to the page cap before the cap
// refuses it, which the other builds do in well under a second.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerScale = 3;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerScale = 2;  // its quarantine holds freed blocks for a while
#else
constexpr int kSanitizerScale = 1;
#endif
// Far above what the bounds above allow, even under the sanitizers; a visit that takes longer
// is one the bounds did not stop.
constexpr auto kVisitBound = 12s * kSanitizerScale;
// The page cap (64 MiB) as it arrives: its text, its links and its lines, and the sanitizers'
// own overhead.
constexpr size_t kMemoryBound = (400u << 20) * kSanitizerScale;
// A frame of 24 x 80 cells is a few kilobytes; piles of what takes no column must not make it
// megabytes.
constexpr size_t kFrameBound = 1u << 20;

// The payloads servers put in what the browser shows: each is something a terminal would obey.
const std::vector<std::string>& Payloads() {
  static const std::vector<std::string> p = {
      "\033]0;OSC-TITLE\a",           // window title, ended by BEL
      "\033]2;OSC-TITLE\033\\",       // and by ST
      "\033]52;c;Y2xpcGJvYXJk\a",     // clipboard write
      "\033]52;c;Y2xpcGJvYXJk\033\\",
      "\033P+q544e\033\\",            // DCS (a terminfo query)
      "\033_APC payload\033\\",       // APC
      "\033[10;20H",                  // cursor position
      "\033[5A\033[3C",               // cursor moves
      "\033[2J\033[K",                // erase
      "\033c",                        // RIS, full reset
      "\x9b" "31m",                   // 8-bit CSI
      "\xc2\x9b" "2J",                // U+009B, the 8-bit CSI as UTF-8
      "\033[>4;2m",                   // "m"-terminated, not SGR (modifyOtherKeys)
      "\033[?1049m",                  // another that is not SGR
      "\033[6n",                      // a report request: the terminal would type the answer
      "\033[38;5;196m",               // a real SGR, kept with the colour theme only
      "\033[?1049h",                  // alternate screen
  };
  return p;
}

std::string AllPayloads(std::string_view between) {
  std::string s;
  for (const std::string& p : Payloads()) s += std::string(between) + p;
  return s + std::string(between);
}

// A document in which every payload stands between visible words.
std::string HostileText() {
  return "first-line\n" + AllPayloads(" word ") + "\nlast-line\n" +
         "\033[";  // and an unterminated CSI at the very end
}

struct Outcome {
  std::string message;
  bool error = false;
  bool page = false;  // a page was added to the history
  std::chrono::milliseconds took{0};
  size_t memory = 0;
  std::string leftovers;
  std::string output;  // every byte written to the terminal
  size_t largest_write = 0;
};

struct Session {
  std::string theme = "normal";
  // Command lines typed after the visit: asking for links and following them.
  std::vector<std::string> commands;
  // Keys that answer the visit's own question.
  std::string answer = "";
  // The message the visit ends with is information, not an error.
  bool info = false;
};

// Visits address on a fresh client while server (made by start, given the port) runs; counts
// threads and descriptors before the server exists and after it is gone.
template <class Server>
Outcome VisitServer(std::function<std::unique_ptr<Server>()> start,
                    std::function<std::string(const Server&)> address, const Session& how = {}) {
  Outcome out;
  const sktest::Leftovers before;
  {
    sktest::TestClient t;
    t.c.Limits = TestLimits();
    t.c.Options["theme"] = how.theme;
    t.c.StartScreen();
    {
      std::unique_ptr<Server> server = start();
      const std::string url = address(*server);
      if (!how.answer.empty()) t.term.QueueInput(how.answer);
      sktest::PeakResident peak;
      const auto begin = std::chrono::steady_clock::now();
      t.c.VisitNow(url);
      out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - begin);
      out.memory = peak.Growth();
      {
        auto lock = t.Lock();
        out.message = t.c.Message;
        out.error = t.c.MessageIsErr;
        out.page = t.c.PageState.Length > 0;
      }
      for (const std::string& command : how.commands) {
        t.term.QueueInput(":");
        t.term.QueueInput(command + "\n");
        t.c.TakeControlInput();
      }
      t.c.WaitForBackground();
    }
    out.output = t.term.Output();
    for (const std::string& w : t.term.Writes()) {
      out.largest_write = std::max(out.largest_write, w.size());
    }
  }
  out.leftovers = before.Check();
  return out;
}

// What must hold after every visit, whatever the server did.
void ExpectContained(const Outcome& o, bool colour) {
  EXPECT_LT(o.took, kVisitBound);
  EXPECT_LT(o.memory, kMemoryBound) << "resident memory grew by " << (o.memory >> 20) << " MiB";
  EXPECT_EQ("", o.leftovers);
  EXPECT_LT(o.largest_write, kFrameBound);
  const std::vector<std::string> foreign = sktest::ForeignControls(o.output, colour);
  EXPECT_TRUE(foreign.empty()) << testing::PrintToString(foreign);
  sktest::Screen screen(24, 80);
  screen.Feed(o.output);
  EXPECT_EQ("", screen.Title());
  EXPECT_EQ(0, screen.Bells());
  // Sequences that end in "m" but are not colours, and colours outside the colour theme.
  EXPECT_EQ(std::string::npos, o.output.find("\033[>4;2m"));
  EXPECT_EQ(std::string::npos, o.output.find("\033[?1049m"));
  if (!colour) {
    EXPECT_EQ(std::string::npos, o.output.find("\033[38;5;196m"));
  }
}

std::string GopherUrl(const std::string& port, std::string_view rest) {
  return "gopher://127.0.0.1:" + port + std::string(rest);
}

// ---- Gopher ----

struct GopherCase {
  const char* name;
  HostileServer::Behaviour behaviour;
  std::string path;     // after host and port: type and selector
  std::string message;  // a part of the error the visit ends with; empty for a page shown
  Session how;
  std::string shown = "";  // text the page shows
  size_t selector_padding = 0;  // so many more bytes of selector, added when the test runs
};

// A page was shown (with shown on screen), or the visit ended with message in its error (or, for
// how.info, in its information, or with no page).
void ExpectResult(const Outcome& o, std::string_view message, std::string_view shown,
                  const Session& how) {
  const bool colour = how.theme == "color";
  if (message.empty() && !how.info) {
    EXPECT_TRUE(o.page) << o.message;
    sktest::Screen screen(24, 80);
    screen.Feed(o.output);
    std::string all;
    for (int r = 0; r < 24; ++r) all += screen.Row(r) + "\n";
    EXPECT_NE(std::string::npos, all.find(shown)) << all;
    // The colour theme keeps the server's own colours.
    if (colour) {
      EXPECT_NE(std::string::npos, o.output.find("\033[38;5;196m"));
    }
  } else {
    EXPECT_EQ(!how.info, o.error) << o.message;
    EXPECT_NE(std::string::npos, o.message.find(message)) << o.message;
    EXPECT_FALSE(o.page);
  }
}

// s n times, built by doubling: the cases are made in every test process, also the slow
// sanitized ones, so their megabytes must come cheap.
std::string Repeat(std::string_view s, size_t n) {
  const size_t total = s.size() * n;
  std::string out;
  out.reserve(total);
  if (n == 0) return out;
  out.append(s);
  while (out.size() < total) out.append(out, 0, std::min(out.size(), total - out.size()));
  return out;
}

// Answers with text once the request has come, then closes.
HostileServer::Behaviour Answer(std::string text) {
  return [text = std::move(text)](Peer& p) {
    p.ReadRequest();
    p.Send(text);
  };
}

// The same with a text made only when the test runs.
HostileServer::Behaviour AnswerMade(std::string (*make)()) {
  return [make](Peer& p) {
    p.ReadRequest();
    p.Send(make());
  };
}

std::string Piles() {
  return "a\033[38;5;196m" + Repeat("\u0301", 2'000'000) + "\nb" + Repeat("\033[1m", 1'000'000) +
         "\nc\033[" + std::string(1'000'000, '1') + "m\nlast-line\n";
}

// A menu whose items point back at this server: "HOSTPORT" becomes its host and port fields.
HostileServer::Behaviour AnswerMenu(std::string menu) {
  return [menu = std::move(menu)](Peer& p) {
    p.ReadRequest();
    std::string text = menu;
    for (size_t at; (at = text.find("HOSTPORT")) != std::string::npos;) {
      text.replace(at, 8, "127.0.0.1\t" + p.LocalPort());
    }
    p.Send(text);
  };
}

std::string HostileMenu() {
  // The first line shows, with a colour of the server's.
  std::string menu = "iWelcome \033[38;5;196mred\tfake\t(NULL)\t0\r\n";
  int n = 0;
  for (const std::string& p : Payloads()) {
    menu += "0Doc " + std::to_string(++n) + " " + p + " shown\t/doc\tHOSTPORT\r\n";
    menu += "i info " + p + " line\tfake\t(NULL)\t0\r\n";
  }
  return menu + "1Last\t/\tHOSTPORT\r\n.\r\n";
}

// Items whose selectors and hosts carry the payloads; shown by CHECK and by following them.
std::string HostileLinksMenu() {
  std::string menu;
  for (const std::string& p : Payloads()) {
    menu += "0Selector\t/doc" + p + "\tHOSTPORT\r\n";
    menu += "1Host\t/\t127.0.0.1" + p + "\t70\r\n";
  }
  return menu;
}

std::string MalformedMenu() {
  return std::string("no tabs at all\r\n") + "\r\n" + "\t\t\t\r\n" + "0\r\n" +
         "0Only type and text\r\n" + "0Two fields\t/x\r\n" + "0Three\t/x\t127.0.0.1\r\n" +
         "0Empty host\t/x\t\t70\r\n" + "0Bad port\t/x\t127.0.0.1\t99999\r\n" +
         "0Word port\t/x\t127.0.0.1\tseventy\r\n" + "0Huge port\t/x\t127.0.0.1\t" +
         std::string(5000, '9') + "\r\n" + "0Many tabs" + std::string(10000, '\t') + "\r\n" +
         "\xff" "Odd type\t/x\t127.0.0.1\t70\r\n" + std::string(1, '\0') +
         "Nul type\t/x\t127.0.0.1\t70\r\n" +
         "0Lone CR\r\rmore\t/x\t127.0.0.1\t70\r\n" + ".\r\n" + "0After the dot\t/x\t127.0.0.1\t70";
}

// Asks for the address of every link of the page and then follows the ones given, as a user
// exploring it would.
Session ExploreLinks(int links, std::vector<int> follow = {}, std::string theme = "normal") {
  Session v;
  v.theme = std::move(theme);
  for (int i = 1; i <= links; ++i) v.commands.push_back("check " + std::to_string(i));
  for (int i : follow) v.commands.push_back(std::to_string(i));
  return v;
}

void PrintTo(const GopherCase& c, std::ostream* os) { *os << c.name; }

class HostileGopher : public testing::TestWithParam<GopherCase> {};

TEST_P(HostileGopher, VisitEndsInBoundsAndNothingReachesTheTerminal) {
  const GopherCase& c = GetParam();
  const Outcome o = VisitServer<HostileServer>(
      [&] { return std::make_unique<HostileServer>(c.behaviour); },
      [&](const HostileServer& s) {
        return GopherUrl(s.Port(), c.path + std::string(c.selector_padding, 's'));
      },
      c.how);
  ExpectContained(o, c.how.theme == "color");
  ExpectResult(o, c.message, c.shown, c.how);
  std::printf("%s: %lld ms, %zu MiB\n", c.name, static_cast<long long>(o.took.count()),
              o.memory >> 20);
}

std::vector<GopherCase> GopherCases() {
  std::vector<GopherCase> cases = {
      {"AcceptsAndNeverAnswers", [](Peer& p) { p.ReadRequest(); while (p.Pause(50ms)) {} },
       "/0/x", "The server sent nothing for 1500 milliseconds", {}},
      // A selector far larger than the socket buffers, to a server that reads nothing.
      {"NeverReadsTheRequest", [](Peer& p) { while (p.Pause(50ms)) {} },
       "/0/", "Connection timed out", {}, "", 16u << 20},
      {"TricklesAByteASecond",
       [](Peer& p) {
         p.ReadRequest();
         while (p.Send("x") && p.Pause(1000ms)) {}
       },
       "/0/x", "The server is too slow: less than 64 bytes in 1 second", {}},
      {"StreamsWithoutEnd",
       [](Peer& p) {
         p.ReadRequest();
         const std::string chunk = Repeat("iendless menu line\tx\tx\t1\r\n", 4096);
         while (p.Send(chunk)) {}
       },
       "/1/", "The reply is larger than 64 MiB", {}},
      {"OneHundredMegabyteLineWithoutLineEnd",
       [](Peer& p) {
         p.ReadRequest();
         const std::string chunk(1 << 20, 'A');
         for (int i = 0; i < 100 && p.Send(chunk); ++i) {}
       },
       "/0/line", "The reply is larger than 64 MiB", {}},
      {"NulBytesAndInvalidUtf8",
       Answer(std::string("before\0nul\n", 11) +
              "bad \xff\xfe, cut \xc3, overlong \xc0\xaf, surrogate \xed\xa0\x80, lone \x80\n" +
              "after\n"),
       "/0/x", "", {}, "after"},
      {"ControlsInATextDocument", Answer(HostileText()), "/0/x", "", {}, "last-line"},
      // Marks that take no column, and colour sequences, by the million on the first lines.
      {"PilesOfWhatTakesNoColumn",
       AnswerMade(Piles),
       "/0/x", "", Session{"color", {}}, "last-line"},
      {"ControlsInATextDocumentWithColour", Answer(HostileText()), "/0/x", "",
       Session{"color", {}}, "last-line"},
      {"ControlsInMenuDisplayStrings", AnswerMenu(HostileMenu()), "/1/", "", ExploreLinks(3),
       "Welcome"},
      {"ControlsInMenuDisplayStringsWithColour", AnswerMenu(HostileMenu()), "/1/", "",
       ExploreLinks(3, {}, "color"), "Welcome"},
      // Odd links are selectors that lead back here; even ones hosts that cannot be dialled.
      {"ControlsInSelectorsAndHosts", AnswerMenu(HostileLinksMenu()), "/1/", "",
       ExploreLinks(static_cast<int>(Payloads().size()) * 2, {1, 2, 11, 12, 21, 22})},
      {"MalformedMenuLines", AnswerMenu(MalformedMenu()), "/1/", "",
       ExploreLinks(12, {1, 2, 3, 4, 5, 6, 7, 8})},
      // Closed with the request unread, which resets the connection.
      {"AcceptsAndCloses", [](Peer& p) { p.AwaitRequest(); }, "/1/", "Connection reset by peer",
       {}},
      // Closed after reading it: an empty reply, which is an empty document.
      {"ClosesWithoutAReply", [](Peer& p) { p.ReadRequest(); }, "/0/x", "", {}},
      {"ResetHalfway",
       [](Peer& p) {
         p.ReadRequest();
         p.Send(Repeat("ihalf a menu\tx\tx\t1\r\n", 2000));
         p.Pause(100ms);
         p.Reset();
       },
       "/1/", "Connection reset by peer", {}},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileGopher, testing::ValuesIn(GopherCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Gemini: the same over TLS, and servers that break the handshake itself ----

// One server of either kind: plain TCP for what happens before or instead of a handshake.
struct AnyServer {
  std::unique_ptr<HostileServer> raw;
  std::unique_ptr<sktest::TlsLoopbackServer> tls;
  std::string Port() const { return raw ? raw->Port() : tls->Port(); }
};

const sktest::TestCert& ServerCert() {
  static const sktest::TestCert cert = sktest::MakeTestCert();
  return cert;
}

struct GeminiCase {
  const char* name;
  // A TLS server with these options and this reply, or, when raw is set, a plain one.
  std::string reply;
  sktest::TlsServerOptions options;
  HostileServer::Behaviour raw;
  std::string message;  // a part of the error; empty for a page shown
  Session how;
  std::string shown = "";
};

void PrintTo(const GeminiCase& c, std::ostream* os) { *os << c.name; }

class HostileGemini : public testing::TestWithParam<GeminiCase> {};

TEST_P(HostileGemini, VisitEndsInBoundsAndNothingReachesTheTerminal) {
  const GeminiCase& c = GetParam();
  const Outcome o = VisitServer<AnyServer>(
      [&] {
        auto s = std::make_unique<AnyServer>();
        if (c.raw) {
          s->raw = std::make_unique<HostileServer>(c.raw);
        } else {
          sktest::TlsServerOptions options = c.options;
          options.chain = {ServerCert()};
          const std::string reply = c.reply;
          s->tls = std::make_unique<sktest::TlsLoopbackServer>(
              [reply](std::string_view) { return reply; }, options);
        }
        return s;
      },
      [](const AnyServer& s) { return "gemini://127.0.0.1:" + s.Port() + "/page.gmi"; }, c.how);
  ExpectContained(o, c.how.theme == "color");
  ExpectResult(o, c.message, c.shown, c.how);
}

sktest::TlsServerOptions Options(std::function<void(sktest::TlsServerOptions&)> f) {
  sktest::TlsServerOptions o;
  f(o);
  return o;
}

std::string HostileGemtext() {
  std::string text = "# Heading" + AllPayloads(" h ") + "\n";
  int n = 0;
  for (const std::string& p : Payloads()) {
    text += "=> /doc" + p + " Label " + std::to_string(++n) + p + " end\n";
    text += "* item " + p + "\n> quote " + p + "\n";
  }
  return text + "```" + AllPayloads(" pre ") + "\n" + HostileText();
}

std::vector<GeminiCase> GeminiCases() {
  const int links = static_cast<int>(Payloads().size());
  return {
      {"HandshakeNeverComes", "", {}, [](Peer& p) { while (p.Pause(50ms)) {} },
       "TLS Dial Error", {}},
      {"AcceptsAndCloses", "", {}, [](Peer&) {}, "TLS Dial Error", {}},
      {"ResetDuringTheHandshake", "", {},
       [](Peer& p) {
         p.ReadRequest();
         p.Reset();
       },
       "TLS Dial Error", {}},
      {"AcceptsAndNeverAnswers", "", Options([](auto& o) { o.hold_open = true; }), nullptr,
       "The server sent nothing for 1500 milliseconds", {}},
      {"ClosesWithoutAReply", "", {}, nullptr, "Invalid response format from server", {}},
      {"TricklesAByteASecond", "20 text/plain\r\n" + std::string(100, 'x'),
       Options([](auto& o) {
         o.chunk_size = 1;
         o.chunk_pause = 1000ms;
       }),
       nullptr, "The server is too slow: less than 64 bytes in 1 second", {}},
      {"StreamsWithoutEnd", "20 text/gemini\r\n",
       Options([](auto& o) { o.stream_after = Repeat("=> gemini://x/ endless\n", 4096); }),
       nullptr, "The reply is larger than 64 MiB", {}},
      {"OneHundredMegabyteLineWithoutLineEnd", "20 text/plain\r\n",
       Options([](auto& o) { o.stream_after = std::string(1 << 20, 'A'); }), nullptr,
       "The reply is larger than 64 MiB", {}},
      {"NulBytesAndInvalidUtf8",
       std::string("20 text/gemini\r\nbefore\0nul\n", 27) +
           "bad \xff\xfe, cut \xc3, overlong \xc0\xaf, surrogate \xed\xa0\x80\n" +
           "=> /\x80\xff odd\nafter\n",
       {}, nullptr, "", {}, "after"},
      {"ControlsInGemtext", "20 text/gemini\r\n" + HostileGemtext(), {}, nullptr, "",
       ExploreLinks(links, {1, 5}), "Heading"},
      {"ControlsInGemtextWithColour", "20 text/gemini\r\n" + HostileGemtext(), {}, nullptr, "",
       ExploreLinks(links, {}, "color"), "Heading"},
      {"ControlsInPlainText", "20 text/plain\r\n" + HostileText(), {}, nullptr, "", {},
       "last-line"},
      {"ControlsInAFailure", "40 slow down" + AllPayloads(" ") + "\r\n", {}, nullptr,
       "[4] Temporary Failure. slow down", {}},
      {"PilesOfMarksInAFailure", "40 slow" + Repeat("\u0301", 1'000'000) + " down\r\n", {}, nullptr,
       "[4] Temporary Failure. slow", {}},
      {"ControlsInTheMediaType", "20 text/x" + AllPayloads("") + "\r\nbody text\n", {}, nullptr,
       "", {}, "body text"},
      // Questions shown on the message row, answered with an empty line.
      {"ControlsInAQuestion", "10 Your name" + AllPayloads(" ") + "\r\n", {}, nullptr, "",
       Session{"normal", {}, "\n", true}},
      {"ControlsInASecretQuestion", "11 Password" + AllPayloads(" ") + "\r\n", {}, nullptr, "",
       Session{"normal", {}, "\n", true}},
      // Shown as a question, which the user declines.
      {"ControlsInARedirect", "30 gemini://127.0.0.1:1/" + AllPayloads("") + "\r\n", {},
       nullptr, "Redirect aborted", Session{"normal", {}, "n", true}},
      {"MalformedHeader", "2\033]0;OSC-TITLE\a", {}, nullptr,
       "Invalid response format from server", {}},
      {"ResetHalfway", "20 text/plain\r\n" + Repeat("half a page\n", 20000),
       Options([](auto& o) { o.reset_at_end = true; }), nullptr, "reset", {}},
  };
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileGemini, testing::ValuesIn(GeminiCases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

// ---- Gemini pins: the handshake proves the key of the first certificate only ----

// An impostor holds only its own key; the genuine certificate is public, so it sends that too,
// after its own. Whatever its own certificate is, neither the pin made on a visit to the genuine
// server nor a first visit to the impostor may take the genuine certificate as proved.
struct ImpostorCase {
  const char* name;
  sktest::TestCertOptions own;  // the impostor's own certificate, whose key it holds
  std::string first_visit;      // the refusal of a first visit; empty: its own is pinned
};

void PrintTo(const ImpostorCase& c, std::ostream* os) { *os << c.name; }

class GeminiImpostor : public testing::TestWithParam<ImpostorCase> {};

TEST_P(GeminiImpostor, AppendingTheGenuineCertificateProvesNothing) {
  const ImpostorCase& c = GetParam();
  const sktest::TestCert genuine = sktest::MakeTestCert();
  const sktest::TestCert own = sktest::MakeTestCert(c.own);
  const auto reply = [](std::string_view) { return std::string("20 text/plain\r\nsecret\n"); };
  sktest::TlsServerOptions real_options;
  real_options.chain = {genuine};
  sktest::TlsLoopbackServer real(reply, real_options);
  sktest::TlsServerOptions impostor_options;
  impostor_options.chain = {own, genuine};
  sktest::TlsLoopbackServer impostor(reply, impostor_options);

  {
    SCOPED_TRACE("after a visit to the genuine server");
    sktest::TestClient t;
    t.c.Limits = TestLimits();
    t.c.VisitNow("gemini://localhost:" + real.Port() + "/");
    t.c.VisitNow("gemini://localhost:" + impostor.Port() + "/");
    t.c.WaitForBackground();
    auto lock = t.Lock();
    EXPECT_EQ(R"(No matching certificate was found for host "localhost")", t.c.Message);
    EXPECT_EQ(1, t.c.PageState.Length);
    EXPECT_EQ(genuine.fingerprint, t.c.Certs.Pins().at("localhost"));
  }
  {
    SCOPED_TRACE("on a first visit");
    sktest::TestClient t;
    t.c.Limits = TestLimits();
    t.c.VisitNow("gemini://localhost:" + impostor.Port() + "/");
    t.c.WaitForBackground();
    auto lock = t.Lock();
    if (c.first_visit.empty()) {
      EXPECT_EQ(1, t.c.PageState.Length) << t.c.Message;
      EXPECT_EQ(own.fingerprint, t.c.Certs.Pins().at("localhost"));
    } else {
      EXPECT_EQ(c.first_visit, t.c.Message);
      EXPECT_EQ(0, t.c.PageState.Length);
      EXPECT_TRUE(t.c.Certs.Pins().empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, GeminiImpostor,
    testing::Values(
        ImpostorCase{"Expired", {.valid_from = -std::chrono::hours(3)}, "Cert [1] is expired"},
        ImpostorCase{"NotYetValid", {.valid_from = std::chrono::hours(1)},
                     "Cert [1] is not valid yet"},
        ImpostorCase{"ForAnotherName",
                     {.common_name = "impostor.example", .alt_names = "DNS:impostor.example"},
                     "Cert [1] hostname does not match"},
        ImpostorCase{"ValidForTheHost", {}, ""}),
    [](const auto& param) { return std::string(param.param.name); });

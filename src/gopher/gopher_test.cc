/*
 * Exercises the gopher client in two halves. The fetching tests run Retrieve and Visit against
 * loopback ports that each test sets up for itself, and cover the bytes sent, the limits, a stop
 * and the errors passed up. The rendering tests call parseMap, buildLink and the smaller helpers
 * directly, with no socket. The halves meet in Visit, which for type "1" streams the reply through
 * the same line renderer that parseMap uses.
 */
#include "gopher/gopher.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gopher/gopher_internal.h"
#include "gtest/gtest.h"
#include "support/loopback_listener.h"
#include "support/loopback_server.h"
#include "support/stop_later.h"

namespace {

using sktest::LoopbackOptions;
using sktest::LoopbackServer;
using std::chrono::milliseconds;
using Links = std::vector<std::string>;

const std::string kIndent(11, ' ');

// std::getline yields no piece after a final line feed, so "a\n" counts as one line here.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(GopherRetrieve, SendsSelectorThenLineFeed) {
  struct Case {
    std::string_view selector, sent;
  };
  const Case cases[] = {
      {"/docs", "/docs\n"},
      {"", "\n"},
      {"/find\tcats", "/find\tcats\n"},  // a search keeps its TAB
      {"/a\rb", "/a\rb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    LoopbackServer server([](std::string_view) { return std::string("hello\r\n"); });
    auto reply = gopher::Retrieve("127.0.0.1", server.Port(), c.selector);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ("hello\r\n", reply.value());
    EXPECT_EQ(Links{std::string(c.sent)}, server.Requests());
  }
}

TEST(GopherRetrieve, ReturnsTheBytesUnchanged) {
  // The length keeps the string whole: 6 + 1 + 3 + 1 + 2 + 1 + 2 = 16 bytes, where the plain
  // constructor would stop at the NUL after 6. The line with a lone dot must come through too,
  // since Retrieve reads to the close and interprets nothing.
  const std::string body("line\r\n\0nul\xff\r\n.\r\n", 16);
  LoopbackServer server([&](std::string_view) { return body; });
  auto reply = gopher::Retrieve("127.0.0.1", server.Port(), "/bin");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(body, reply.value());
}

TEST(GopherRetrieve, JoinsAReplySentInPieces) {
  std::string body;
  for (int i = 0; i < 50; ++i) body += "0File " + std::to_string(i) + "\t/f\th\t70\r\n";
  // The reply is 10 lines of 17 bytes and 40 of 18, 890 in all, so pieces of 97 bytes end inside
  // lines: the first stops 12 bytes into the sixth line.
  LoopbackServer server([&](std::string_view) { return body; },
                        LoopbackOptions{.chunk_size = 97, .chunk_pause = milliseconds(2)});
  auto reply = gopher::Retrieve("127.0.0.1", server.Port(), "/");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(body, reply.value());
}

TEST(GopherRetrieve, EmptyHostOrPortIsIncomplete) {
  for (auto [host, port] : {std::pair{"", "70"}, {"127.0.0.1", ""}, {"", ""}}) {
    auto reply = gopher::Retrieve(host, port, "/");
    ASSERT_FALSE(reply);
    // Request refuses these before dialling, so no server is needed.
    EXPECT_EQ("Incomplete request url", reply.error().message);
  }
}

TEST(GopherRetrieve, RefusedConnectionGivesThePlatformText) {
  auto reply = gopher::Retrieve("127.0.0.1", sktest::ClosedPort(), "/");
  ASSERT_FALSE(reply);
  EXPECT_EQ(std::strerror(ECONNREFUSED), reply.error().message);
}

TEST(GopherRetrieve, GivesUpOnASilentServer) {
  LoopbackServer server([](std::string_view) { return std::string("partial"); },
                        LoopbackOptions{.hold_open = true});
  const auto start = std::chrono::steady_clock::now();
  // The seven bytes that did arrive are not returned: running out of idle time makes the whole
  // fetch an error.
  auto reply = gopher::Retrieve("127.0.0.1", server.Port(), "/", {.read = {.idle = milliseconds(200)}});
  ASSERT_FALSE(reply);
  EXPECT_EQ("The server sent nothing for 200 milliseconds", reply.error().message);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
}

TEST(GopherRetrieve, GivesUpOnATrickle) {
  // A byte every 10 ms never lets the idle time run out; the whole reply is bounded all the same.
  LoopbackServer server([](std::string_view) { return std::string(100000, 'x'); },
                        LoopbackOptions{.chunk_size = 1, .chunk_pause = milliseconds(10)});
  const auto start = std::chrono::steady_clock::now();
  // About 20 bytes arrive in the 200 ms window, far below the floor of 1000, so the window check
  // ends the fetch. Read to its end, the reply would take about 1000 seconds.
  auto reply = gopher::Retrieve(
      "127.0.0.1", server.Port(), "/",
      {.read = {.idle = milliseconds(1000), .window = milliseconds(200), .window_floor = 1000}});
  ASSERT_FALSE(reply);
  EXPECT_EQ("The server is too slow: less than 1000 bytes in 200 milliseconds",
            reply.error().message);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
}

TEST(GopherRetrieve, AStopEndsItAtOnceAndClosesTheConnection) {
  sktest::LoopbackListener listener;  // takes the request and never answers
  net::Stop stop;
  net::Limits limits;
  // Limits keeps only a pointer, so stop has to outlive the call.
  limits.read.stop = &stop;
  sktest::StopLater later([&] { stop.Request(); });
  auto reply = gopher::Retrieve("127.0.0.1", listener.Port(), "/slow", limits);
  const milliseconds latency = later.Latency(std::chrono::steady_clock::now());
  ASSERT_FALSE(reply);
  EXPECT_EQ(net::kStoppedText, reply.error().message);
  EXPECT_GE(latency, milliseconds(0));
  EXPECT_LT(latency, milliseconds(50));
  // The server sees the request, then the close.
  base::UniqueFd conn = listener.Accept(milliseconds(0));
  // The system finishes the handshake and queues the bytes before anyone accepts, so the
  // connection can still be taken after the client has closed it.
  ASSERT_TRUE(conn.valid());
  std::string seen;
  char buf[64];
  // Reads what is there without waiting; the loop ends at 0 for the close or at -1 when nothing is
  // queued.
  for (ssize_t n; (n = ::recv(conn.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0;) seen.append(buf, n);
  EXPECT_EQ("/slow\n", seen);
  pollfd p{conn.get(), POLLIN, 0};
  // Waits up to a second in case the close has not come through yet. A recv of 0 means end of
  // stream, and gives 0 again if the loop already met it.
  ASSERT_EQ(1, ::poll(&p, 1, 1000));
  EXPECT_EQ(0, ::recv(conn.get(), buf, sizeof buf, 0));
}

TEST(GopherRetrieve, RefusesAReplyPastTheSizeLimit) {
  const net::Limits limits{.read = {.max_bytes = 1000}};
  // The limit is inclusive: 1001 bytes fail, and the 1000 further down pass.
  LoopbackServer big([](std::string_view) { return std::string(1001, 'x'); });
  auto reply = gopher::Retrieve("127.0.0.1", big.Port(), "/", limits);
  ASSERT_FALSE(reply);
  EXPECT_EQ("The reply is larger than 1000 bytes", reply.error().message);

  LoopbackServer exact([](std::string_view) { return std::string(1000, 'x'); });
  reply = gopher::Retrieve("127.0.0.1", exact.Port(), "/", limits);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(1000u, reply->size());
}

TEST(GopherVisit, RendersOnlyMenus) {
  const std::string menu = "1Phlog\t/phlog\thost.example\t70\r\n.\r\n";
  LoopbackServer server([&](std::string_view) { return menu; });

  auto map = gopher::Visit("1", "127.0.0.1", server.Port(), "/");
  ASSERT_TRUE(map) << map.error().message;
  // Two input lines give three: the item, the dot as an empty line, and the indent for the empty
  // text after the last line feed, which the final Feed with last set renders.
  EXPECT_EQ("(MAP)  1   Phlog\n\n" + kIndent, map->text);
  EXPECT_EQ(Links{"gopher://host.example:70/1/phlog"}, map->links);

  // Only a type of exactly "1" is a menu, so "11" gets the raw bytes and no links, even though the
  // server sends a menu.
  for (std::string_view type : {"0", "h", "I", "", "11"}) {
    SCOPED_TRACE(type);
    auto other = gopher::Visit(type, "127.0.0.1", server.Port(), "/");
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(menu, other->text);
    EXPECT_TRUE(other->links.empty());
  }
}

TEST(GopherVisit, PassesRetrieveErrorsOn) {
  // For a menu the error travels from Request through Retrieve and Stream to Visit, with its text
  // unchanged.
  auto reply = gopher::Visit("1", "127.0.0.1", sktest::ClosedPort(), "/");
  ASSERT_FALSE(reply);
  EXPECT_EQ(std::strerror(ECONNREFUSED), reply.error().message);
}

TEST(GopherParseMap, RendersEachLine) {
  struct Case {
    std::string_view name, in;
    std::string text;
    Links links;
  };
  const std::string i = kIndent;
  const Case cases[] = {
      {"item",
       "1Phlog\t/phlog\thost.example\t70",
       "(MAP)  1   Phlog",
       {"gopher://host.example:70/1/phlog"}},
      {"info", "iWelcome!\t\thost.example\t70", i + "Welcome!", {}},
      {"dot CR LF ending",
       "0About\t/about\th\t70\r\n.\r\n",
       "(TXT)  1   About\n\n" + i,
       {"gopher://h:70/0/about"}},
      {"lines after dot",
       "1A\t/a\th\t70\n.\niMore\n1B\t/b\th\t70",
       "(MAP)  1   A\n\n" + i + "More\n(MAP)  2   B",
       {"gopher://h:70/1/a", "gopher://h:70/1/b"}},
      {"three fields", "1Docs\t/docs\thost", i + "Docs", {}},
      {"info with five fields", "iNote\t/x\th\t70\textra", i + "Note", {}},
      {"empty first field", "\t/x\th\t70", i, {}},
      {"unknown type",
       "+Mirror\t/m\th\t70\ndDir\t/d\th\t70",
       "(\?\?\?)  1   Mirror\n(\?\?\?)  2   Dir",
       {"gopher://h:70/9/m", "gopher://h:70/9/d"}},
      {"high byte type",
       "\xe9"
       "Caf\t/c\th\t70",
       "(\?\?\?)  1   Caf",
       {"gopher://h:70/9/c"}},
      {"type only", "1\t/x\th\t70", "(MAP)  1   ", {"gopher://h:70/1/x"}},
      {"no tabs", "Hello", i + "ello", {}},
      {"empty text", "", i, {}},
      {"fields after the port",
       "9Zip\t/z.zip\th\t70\t+",
       "(BIN)  1   Zip",
       {"gopher://h:70/9/z.zip"}},
      {"CRs at both ends", "\r\r1A\t/a\th\t70\r\r\n", "(MAP)  1   A\n" + i, {"gopher://h:70/1/a"}},
      {"CR inside stays", "iA\rB", i + "A\rB", {}},
      {"blanks around host and port",
       "0Nul\t/0/nul\t h \t7305 \n1Sub\t/s\th\t  70",
       "(TXT)  1   Nul\n(MAP)  2   Sub",
       {"gopher://h:7305/0/0/nul", "gopher://h:70/1/s"}},
      {"blank lines", "\n\r\n", i + "\n" + i + "\n" + i, {}},
      {"telnet and web items",
       "TTerm\t/x\th\t23\nhSite\tURL:https://w.example/\th\t70",
       "(TEL)  1   Term\n(HTM)  2   Site",
       {"telnet://h:23", "https://w.example/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gopher::Reply r = gopher::parseMap(c.in);
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ(c.links, r.links);
  }
}

TEST(GopherParseMap, LineFeedAndCarriageReturnLineFeedRenderTheSame) {
  const std::string lf = "iHello\t\th\t70\n1Sub\t/sub\th\t70\n0Text\t/t.txt\th\t70\n.\n";
  const std::string crlf = "iHello\t\th\t70\r\n1Sub\t/sub\th\t70\r\n0Text\t/t.txt\th\t70\r\n.\r\n";
  const gopher::Reply a = gopher::parseMap(lf), b = gopher::parseMap(crlf);
  // CR and LF are stripped from both ends of a line before it is rendered, so the two inputs meet
  // there. Information lines take no number, which is why Sub is 1 and not 2.
  EXPECT_EQ(kIndent + "Hello\n(MAP)  1   Sub\n(TXT)  2   Text\n\n" + kIndent, a.text);
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.links, b.links);
}

TEST(GopherParseMap, NumbersGrowPastTwoColumns) {
  std::string menu;
  for (int n = 1; n <= 100; ++n) {
    menu += "1Item " + std::to_string(n) + "\t/" + std::to_string(n) + "\th\t70\r\n";
  }
  const gopher::Reply r = gopher::parseMap(menu);
  const std::vector<std::string> lines = Lines(r.text);
  // 100 items and the indent line for the empty text after the last line feed.
  ASSERT_EQ(101u, lines.size());
  EXPECT_EQ("(MAP)  1   Item 1", lines[0]);
  // Numbers below 10 get one space of padding and 99 fills both columns; from 100 on nothing is
  // cut and the title moves one column right.
  EXPECT_EQ("(MAP) 99   Item 99", lines[98]);
  EXPECT_EQ("(MAP) 100   Item 100", lines[99]);
  EXPECT_EQ(kIndent, lines[100]);
  ASSERT_EQ(100u, r.links.size());
  EXPECT_EQ("gopher://h:70/1/100", r.links[99]);
}

TEST(GopherParseMap, KeepsLongLinesWhole) {
  const std::string display(10000, 'd'), selector = "/" + std::string(5000, 's');
  const gopher::Reply r = gopher::parseMap("0" + display + "\t" + selector + "\th\t70\r\n");
  EXPECT_EQ("(TXT)  1   " + display + "\n" + kIndent, r.text);
  EXPECT_EQ(Links{"gopher://h:70/0" + selector}, r.links);
}

TEST(GopherBuildLink, AddressForEachKindOfItem) {
  struct Case {
    std::string_view type, resource, want;
  };
  const Case cases[] = {
      {"8", "/ignored", "telnet://host.example:70"},
      {"T", "", "telnet://host.example:70"},
      {"G", "/index.gmi", "gemini://host.example:70/index.gmi"},
      {"G", "index.gmi", "gemini://host.example:70index.gmi"},
      {"h", "URL:https://w.example/", "https://w.example/"},
      {"h", "url:gopher://w.example/1/x", "gopher://w.example/1/x"},
      {"h", "Url:w.example/page", "http://w.example/page"},
      {"h", "URL:://x", "http://://x"},
      {"h", "URL:", "http://"},
      {"h", "/URL:https://w.example/", "gopher://host.example:70/h/URL:https://w.example/"},
      {"h", "/page.html", "gopher://host.example:70/h/page.html"},
      {"0", "/a.txt", "gopher://host.example:70/0/a.txt"},
      {"1", "", "gopher://host.example:70/1"},
      {"g", "URL:https://w.example/", "gopher://host.example:70/gURL:https://w.example/"},
      // Types the address grammar cannot carry are fetched as downloads by their own selector.
      {"+", "/m", "gopher://host.example:70/9/m"},
      {"d", "/files/doc.pdf", "gopher://host.example:70/9/files/doc.pdf"},
      {"P", "/x.pdf", "gopher://host.example:70/9/x.pdf"},
      {";", "/v.mp4", "gopher://host.example:70/9/v.mp4"},
      {"S", "/x", "gopher://host.example:70/9/x"},
      {"\xc3\xa9", "/c", "gopher://host.example:70/9/c"},
      {"s", "/a.wav", "gopher://host.example:70/s/a.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::string(c.resource));
    EXPECT_EQ(c.want, gopher::buildLink("host.example", "70", c.type, c.resource));
  }
  // A menu that names an IPv6 server by its bare address gets links that parse.
  EXPECT_EQ("gopher://[::1]:70/1/m", gopher::buildLink("::1", "70", "1", "/m"));
  // A host that already has brackets is left alone, so they are not doubled.
  EXPECT_EQ("gopher://[::1]:70/0/t", gopher::buildLink("[::1]", "70", "0", "/t"));
  EXPECT_EQ("telnet://[fe80::2]:23", gopher::buildLink("fe80::2", "23", "8", ""));
  EXPECT_EQ("gemini://[::1]:1965/x", gopher::buildLink("::1", "1965", "G", "/x"));
}

TEST(GopherIsWebLink, RecognisesUrlPrefixInAnyCase) {
  struct Case {
    std::string_view resource;
    std::optional<std::string> want;
  };
  // The split is at the first colon, and the part before it must be exactly URL once upper-cased,
  // so "uRl:a:b" gives "a:b" and a leading space or slash gives nothing. "URL:" gives an empty
  // address, which is still a match.
  const Case cases[] = {
      {"URL:https://w.example/", "https://w.example/"},
      {"url:x", "x"},
      {"uRl:a:b", "a:b"},
      {"URL:", ""},
      {"/URL:https://w.example/", std::nullopt},
      {"URL", std::nullopt},
      {"URLS:x", std::nullopt},
      {" URL:x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    EXPECT_EQ(c.want, gopher::isWebLink(c.resource));
  }
}

TEST(GopherGetType, LabelsTheSeventeenTypes) {
  const std::pair<std::string_view, std::string_view> want[] = {
      {"0", "TXT"}, {"1", "MAP"}, {"3", "ERR"}, {"4", "BIN"}, {"5", "DOS"}, {"6", "UUE"},
      {"7", "FTS"}, {"8", "TEL"}, {"9", "BIN"}, {"g", "GIF"}, {"G", "GEM"}, {"h", "HTM"},
      {"I", "IMG"}, {"p", "PNG"}, {"s", "SND"}, {"S", "SSH"}, {"T", "TEL"},
  };
  for (auto [type, label] : want) EXPECT_EQ(label, gopher::getType(type)) << type;
  EXPECT_EQ(17u, gopher::types().size());
  for (std::string_view unknown : {"i", "2", "+", "d", "", "00", "\xc3\xa9"}) {
    EXPECT_EQ("???", gopher::getType(unknown)) << unknown;
  }
}

}  // namespace

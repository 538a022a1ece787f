/*
 * Tests the web module without leaving the machine. The link-list parsers get literal dumps, the
 * calls that start programs get a fake runner that records their arguments and answers with
 * prepared replies, and HEAD and GET requests go through the real HTTP library to servers on
 * 127.0.0.1. Those servers run beside the test: one answers by path, the other sends its reply too
 * slowly or not at all, so that a stop can be seen to cut a request short. The stop tests also
 * check elapsed time, so a heavily loaded machine can affect them.
 */
#include "http/http.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/fake_runner.h"
#include "support/loopback_listener.h"
#include "support/loopback_server.h"
#include "support/stop_later.h"
#include "support/temp_dir.h"

namespace {

using sktest::FakeRunner;
using sktest::LoopbackServer;
using Links = std::vector<std::string>;

TEST(ParseLinks, SplitsAtTheLastReferences) {
  std::string twelve = "Text\nReferences\n\n   Visible links\n";
  Links want12;
  for (int i = 1; i <= 12; ++i) {
    twelve += "  " + std::to_string(i * 3) + ". http://h/" + std::to_string(i) + "\n";
    want12.push_back("http://h/" + std::to_string(i));
    if (i == 6) twelve += "   Hidden links:\n";
  }
  struct Case {
    std::string name, in, text;
    Links links;
  };
  // The "ends the dump" case is 15 characters long with the word at 5, so the list would start at
  // 16; the parser has to clamp that to 15, as substr throws past the end. At position 0 the word
  // is taken as page text and nothing is split off. The bare " 2." still yields an empty entry,
  // which keeps later links at their positions.
  const Case cases[] = {
      {"two lists", "See References below\nReferences\n\n   1. http://a/x\n",
       "See References below\n", {"http://a/x"}},
      {"none", "Just text\n", "Just text\n", {}},
      {"at the very start", "References\n   1. http://a/\n", "References\n   1. http://a/\n", {}},
      {"ends the dump", "Text References", "Text ", {}},
      {"lines without a point are skipped", twelve, "Text\n", want12},
      {"what follows the first point, trimmed", "T\nReferences\n 1.  http://a/b.c?d=e.f  \r\n 2.\n",
       "T\n", {"http://a/b.c?d=e.f", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const http::Page page = http::parseLinks(c.in);
    EXPECT_EQ(c.text, page.Content);
    EXPECT_EQ(c.links, page.Links);
  }
  EXPECT_EQ("http://h/12", http::parseLinks(twelve).Links.at(11));  // link 12 is the twelfth line
}

TEST(ParseLinks, W3mListsItsReferencesInBrackets) {
  // As w3m -dump -o display_link_number=1 writes a page (the addresses hold points before the
  // path, and the text its own "References").
  const std::string dump =
      "x [1]l References: [2]r\n\nReferences:\n\n[1] http://127.0.0.1:8000/a.html\n"
      "[2] http://h.example/b?x=1.2\n[10] mailto:x@y\n[3]\n";
  // Only a "References:" filling a line of its own counts as the heading, so the one inside the
  // text stays in Content. The line feed before the heading belongs to the text, hence the two at
  // its end. Entries follow line order and not the bracketed number: "[10]" lands in Links[2], and
  // "[3]" without an address gives an empty string.
  const http::Page page = http::parseW3mLinks(dump);
  EXPECT_EQ("x [1]l References: [2]r\n\n", page.Content);
  EXPECT_EQ((Links{"http://127.0.0.1:8000/a.html", "http://h.example/b?x=1.2", "mailto:x@y", ""}),
            page.Links);
  const http::Page none = http::parseW3mLinks("no links here\n");
  EXPECT_EQ("no links here\n", none.Content);
  EXPECT_TRUE(none.Links.empty());
}

TEST(WebVisit, RunsTheBrowserWithItsWidthFlagAtMostEightyColumns) {
  struct Case {
    std::string mode, flag;
    int width;
    std::string shown;
    base::Argv more;  // before the address
    std::string dump;
  };
  const std::string lynx_dump = "Hi\nReferences\n\n   1. http://h/o\n";
  // 119 is cut to 80 while 59 passes unchanged, which shows that the limit is a maximum and not a
  // fixed width. The w3m dump needs the bracketed form, because Visit picks the parser by mode.
  const Case cases[] = {
      {"lynx", "-width", 119, "80", {}, lynx_dump},
      {"w3m", "-cols", 59, "59", {"-o", "display_link_number=1"},
       "Hi\nReferences:\n\n[1] http://h/o\n"},
      {"elinks", "-dump-width", 80, "80", {}, lynx_dump},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeRunner runner;
    runner.SetReply(c.mode, {.output = c.dump});
    auto page = http::Visit(runner, c.mode, "http://h:80/p", c.width);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ("Hi\n", page->Content);
    EXPECT_EQ(Links{"http://h/o"}, page->Links);
    const auto calls = runner.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(FakeRunner::Verb::kOutput, calls[0].verb);
    // The expected command line is built in full, so the order counts too: additional options come
    // before the address, which is the last argument.
    base::Argv argv{c.mode, "-dump", c.flag, c.shown};
    argv.insert(argv.end(), c.more.begin(), c.more.end());
    argv.emplace_back("http://h:80/p");
    EXPECT_EQ(argv, calls[0].argv);
    EXPECT_GT(calls[0].limits.time.count(), 0);  // a browser that never ends is killed
  }
}

TEST(WebVisit, Failures) {
  FakeRunner runner;
  runner.SetReply("lynx", {.output = base::Error{"exit status 1"}});
  auto page = http::Visit(runner, "lynx", "http://h:80/", 79);
  ASSERT_FALSE(page);
  EXPECT_EQ("exit status 1", page.error().message);
  // This runner was given a reply for lynx only, so w3m fails as a program that cannot be started,
  // and Visit passes that text on unchanged.
  page = http::Visit(runner, "w3m", "http://h:80/", 79);  // no w3m installed
  ASSERT_FALSE(page);
  EXPECT_EQ("No such file or directory", page.error().message);
  // Mode names are matched exactly, including case, and a mismatch is refused before the runner is
  // called.
  for (std::string_view mode : {"none", "gui", "LYNX", "links"}) {
    page = http::Visit(runner, mode, "http://h:80/", 79);
    ASSERT_FALSE(page);
    EXPECT_EQ("Invalid webmode setting", page.error().message);
  }
  page = http::Visit(runner, "lynx", "-dump-to=/tmp/x", 79);
  ASSERT_FALSE(page);
  EXPECT_EQ("Refusing the address \"-dump-to=/tmp/x\", which begins with \"-\"",
            page.error().message);
  // The two calls are the failing lynx and the absent w3m; the four bad modes and the refused
  // address add none.
  EXPECT_EQ(2u, runner.Calls().size());  // neither refusal ran anything
}

// A small HTTP server: path to reply, for HEAD and GET alike (HEAD gets no body).
std::string Respond(std::string_view request, std::string port) {
  const bool head = request.substr(0, 5) == "HEAD ";
  // For "HEAD /pic.png HTTP/1.1" the first space is at 4, so the path starts at 5 and runs up to
  // the next space at 13.
  const size_t start = request.find(' ') + 1;
  const std::string path(request.substr(start, request.find(' ', start) - start));
  // A path not listed below gets status 200 and no Content-Type. The body names the path, so a
  // test can tell which address answered after a redirect.
  std::string status = "200 OK", headers, body = "body of " + path;
  if (path == "/page.html") headers = "Content-Type: text/html; charset=utf-8\r\n";
  if (path == "/pic.png") headers = "content-type: image/png\r\n";
  if (path == "/plain") headers = "Content-Type: text/plain\r\n";
  if (path == "/bin") headers = "Content-Type: application/octet-stream\r\n";
  // The comma joins both assignments into one statement, so the if governs the two together.
  if (path == "/moved") status = "302 Found", headers = "Location: http://127.0.0.1:" + port + "/pic.png\r\n";
  if (path == "/file") status = "302 Found", headers = "Location: file:///etc/hostname\r\n";
  if (path == "/loop") status = "302 Found", headers = "Location: /loop\r\n";
  if (path == "/missing") status = "404 Not Found", headers = "Content-Type: text/plain\r\n";
  if (path == "/big") body = std::string(2u << 20, 'x');
  std::string out = "HTTP/1.1 " + status + "\r\n" + headers +
                    "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  // A HEAD reply still announces the length of the body it leaves out.
  if (!head) out += body;
  return out;
}

class WebServer : public ::testing::Test {
 protected:
  // Declared before server_, whose handler reads it, so it is constructed first and destroyed
  // last. It can only be filled in SetUp, once the server has its port; the requests come later,
  // from the test bodies.
  std::string port_holder_;
  LoopbackServer server_{[this](std::string_view req) { return Respond(req, port_holder_); },
                         "\r\n\r\n"};
  void SetUp() override { port_holder_ = server_.Port(); }
  std::string Url(std::string_view path) { return "http://127.0.0.1:" + server_.Port() + std::string(path); }
};

TEST_F(WebServer, IsTextFileReadsTheContentTypeAfterRedirects) {
  struct Case {
    std::string path;
    bool text;
  };
  const Case cases[] = {
      {"/page.html", true}, {"/plain", true},   {"/noct", true},     // no type: taken as text
      {"/missing", true},   {"/pic.png", false}, {"/bin", false},    // status not examined
      {"/moved", false},    {"/file", false},   {"/loop", false},   // file:// and loops refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto text = http::IsTextFile(Url(c.path));
    // The result itself being set means the question was answered; the answer is the bool inside
    // it. Refused redirects and a refused connection must both come out as an answer of false, not
    // as an error.
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(c.text, *text);
  }
  auto refused = http::IsTextFile("http://127.0.0.1:" + sktest::ClosedPort() + "/");
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_FALSE(*refused);
  // The requests made by following redirects are included, so a redirect must not turn HEAD into
  // GET.
  for (const std::string& r : server_.Requests()) EXPECT_EQ("HEAD ", r.substr(0, 5));
}

TEST_F(WebServer, FetchReturnsTheBodyWhateverTheStatus) {
  auto body = http::Fetch(Url("/moved"));
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ("body of /pic.png", *body);
  body = http::Fetch(Url("/missing"));
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ("body of /missing", *body);
}

TEST_F(WebServer, FetchTellsTheRunningTotalOfTheBody) {
  std::vector<size_t> totals;
  http::Limits limits;
  // The callback gets the total so far and not the size of the latest piece, so the values may not
  // fall and the last one must equal the body's size.
  limits.transfer.read.progress = [&](size_t total) { totals.push_back(total); };
  auto body = http::Fetch(Url("/big"), limits);
  ASSERT_TRUE(body) << body.error().message;
  ASSERT_FALSE(totals.empty());
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
  EXPECT_EQ(body->size(), totals.back());
}

TEST_F(WebServer, FetchFailures) {
  auto body = http::Fetch(Url("/file"));
  ASSERT_FALSE(body);
  EXPECT_NE(std::string::npos, body.error().message.find("file")) << body.error().message;
  body = http::Fetch(Url("/loop"));
  ASSERT_FALSE(body);
  EXPECT_EQ("Maximum (10) redirects followed", body.error().message);
  // The 2 MiB body breaks the 1 MiB bound. Append then aborts the transfer, and Fetch has to look
  // at too_big before the library's result code, or the message would be a general write error.
  // Naming .transfer here replaces its whole default from http::Limits, so the connect time
  // becomes the one net::Limits sets itself.
  body = http::Fetch(Url("/big"), {.transfer = {.read = {.max_bytes = 1u << 20}}});
  ASSERT_FALSE(body);
  EXPECT_EQ("The reply is larger than 1 MiB", body.error().message);
  body = http::Fetch("http://127.0.0.1:" + sktest::ClosedPort() + "/");
  ASSERT_FALSE(body);
  EXPECT_NE(std::string::npos, body.error().message.find("Couldn't connect")) << body.error().message;
}

// One connection on 127.0.0.1 answered with headers that promise a large body, which then comes
// a byte every 10 ms, or never when silent; knows whether the client closed it within a second of
// the last byte it was sent.
class TricklingWebServer {
 public:
  explicit TricklingWebServer(bool silent)
      : thread_([this, silent] {
          base::UniqueFd conn = listener_.Accept(std::chrono::seconds(5));
          if (!conn.valid()) return;
          char buf[4096];
          std::string request;
          // The request may arrive in several pieces, so reading goes on until the blank line that
          // ends its headers.
          while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<size_t>(n));
          }
          if (silent) {
            if (WaitForClose(conn.get(), std::chrono::seconds(5))) closed_ = true;
            return;
          }
          const std::string head =
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n";
          if (::send(conn.get(), head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
          // At most 1000 of the promised 100000 bytes are sent, over roughly ten seconds, so the
          // client cannot see a complete body. The wait for a close also sets the pace of the
          // trickle.
          for (int i = 0; i < 1000 && !done_; ++i) {
            if (::send(conn.get(), "x", 1, MSG_NOSIGNAL) < 0) return;
            if (WaitForClose(conn.get(), std::chrono::milliseconds(10))) {
              closed_ = true;
              return;
            }
          }
        }) {}
  ~TricklingWebServer() {
    // Ends the trickle loop at its next check. The join must follow, as the thread uses the
    // members, and destroying a joinable std::thread terminates the program.
    done_ = true;
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + listener_.Port() + "/slow"; }
  // Waits up to a second for the client to close.
  bool SawTheClose() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!closed_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return closed_;
  }

 private:
  static bool WaitForClose(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or a failed poll counts as not closed. When the socket is readable, recv tells the
    // cases apart: 0 is an orderly close and a negative value an error such as a reset, while a
    // byte received means the client is still there.
    if (::poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  }
  sktest::LoopbackListener listener_;
  std::atomic<bool> closed_{false}, done_{false};
  // Must stay the last member: the thread starts in the constructor and at once uses the listener
  // and the flags above.
  std::thread thread_;
};

TEST(WebStop, EndsARequestAtOnceAndClosesItsConnection) {
  using std::chrono::milliseconds;
  // The flag selects the server's behaviour and the request together: true is HEAD to a silent
  // server, false is GET of a trickle.
  for (bool head : {false, true}) {
    SCOPED_TRACE(head ? "HEAD to a silent server" : "GET of a trickle");
    TricklingWebServer server(head);
    net::Stop stop;
    http::Limits limits;
    limits.transfer.read.stop = &stop;
    sktest::StopLater later([&] { stop.Request(); });
    const std::string error = head ? http::IsTextFile(server.Url(), limits).error().message
                                   : http::Fetch(server.Url(), limits).error().message;
    const milliseconds latency = later.Latency(std::chrono::steady_clock::now());
    EXPECT_EQ(net::kStoppedText, error);
    EXPECT_GE(latency, milliseconds(0));
    // When the stop has a descriptor, Transfer::Run may sleep up to 1000 ms in one wait. Against
    // the silent server this bound therefore holds only if the descriptor wakes that wait.
    EXPECT_LT(latency, milliseconds(50));
    EXPECT_TRUE(server.SawTheClose());
  }
}

TEST(WebStop, StopsTheTextBrowser) {
  // The runner is given the stop's descriptor; the browser it kills ends in the stop's text.
  FakeRunner runner;
  net::Stop stop;
  // The stop is requested while the runner is being called, so Visit finds it set when the
  // prepared error comes back and must return the stop's text in place of "lynx was stopped".
  runner.OnCall([&](const FakeRunner::Call& call) {
    EXPECT_EQ(stop.fd(), call.limits.stop_fd);
    stop.Request();
  });
  runner.SetReply("lynx", {.output = base::Error{"lynx was stopped"}});
  http::Limits limits;
  limits.transfer.read.stop = &stop;
  auto page = http::Visit(runner, "lynx", "http://h:80/", 79, limits);
  ASSERT_FALSE(page);
  EXPECT_EQ(net::kStoppedText, page.error().message);
}

TEST(OpenInBrowser, NeedsADisplay) {
  FakeRunner runner;
  runner.SetReply("xdg-open", {});
  sktest::TempDir dir;
  // The temporary directory is on the search path from the start but still empty, so no Xorg is
  // found and the call is refused before anything runs.
  base::Environment none{.path = "/nonexistent:" + dir.path()};
  auto msg = http::OpenInBrowser(runner, none, "http://h:80/");
  ASSERT_FALSE(msg);
  EXPECT_EQ("No gui is available, check 'webmode' setting", msg.error().message);
  EXPECT_TRUE(runner.Calls().empty());

  base::Environment x11 = none, wayland = none, xorg = none;
  x11.display = ":0";
  wayland.wayland_display = "wayland-0";
  sktest::WriteFile(dir.Join("Xorg"), "#!/bin/sh\n");
  ASSERT_EQ(0, chmod(dir.Join("Xorg").c_str(), 0755));
  // The last environment is the very one refused above; only the new Xorg file in its search path
  // makes it succeed now.
  for (const base::Environment& env : {x11, wayland, none}) {
    msg = http::OpenInBrowser(runner, env, "http://h:80/");
    ASSERT_TRUE(msg) << msg.error().message;
    EXPECT_EQ("Opened in system default web browser", *msg);
  }
  const auto calls = runner.Calls();
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(FakeRunner::Verb::kDetached, calls[0].verb);
  EXPECT_EQ((base::Argv{"xdg-open", "http://h:80/"}), calls[0].argv);
}

TEST(OpenInBrowser, StartFailureIsReturned) {
  FakeRunner runner;  // no xdg-open
  // The display setting gets the call past the display check, so the error seen here is the one
  // from starting xdg-open.
  auto msg = http::OpenInBrowser(runner, {.display = ":0"}, "http://h:80/");
  ASSERT_FALSE(msg);
  EXPECT_EQ("No such file or directory", msg.error().message);
}

}  // namespace

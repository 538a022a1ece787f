// Web addresses by webmode: refused, handed to the desktop, dumped by a text browser, or saved.
#include <gtest/gtest.h>

#include <string>

#include "client.h"
#include "support/fake_runner.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace {

using sktest::FakeRunner;
using sktest::LoopbackServer;
using sktest::TestClient;

// The lengths are given because the second part begins with a NUL, which would otherwise end the
// string at once. The bytes also hold an escape sequence, so a save that altered control
// characters would show.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\x01\x02\x1b[2J", 7);

// HEAD and GET for a page, a picture and a folder address that serves a binary.
class WebSite {
 public:
  WebSite()
      : server_(
            [](std::string_view req) {
              const bool head = req.substr(0, 5) == "HEAD ";
              // The path lies between the first two spaces of the request line: "GET /files/
              // HTTP/1.1" gives "/files/".
              const size_t start = req.find(' ') + 1;
              const std::string path(req.substr(start, req.find(' ', start) - start));
              std::string type = "text/html", body = "<p>hello</p>";
              if (path == "/pics/cat.png") type = "image/png", body = kPng;
              if (path == "/files/") type = "application/octet-stream", body = "folder bytes";
              std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n";
              // HEAD gets the same headers as GET, the body's length included, but no body. The
              // client can thus learn the type before it decides what to do with the address.
              return head ? out : out + body;
            },
            "\r\n\r\n") {}
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + server_.Port() + std::string(path);
  }
  std::vector<std::string> Requests() const { return server_.Requests(); }

 private:
  LoopbackServer server_;
};

TEST(HandleWeb, WebmodeNoneAndUnknownRefuse) {
  // "links" is refused like "none" and the empty string, since it is not among the browsers
  // handleWeb accepts.
  for (std::string mode : {"none", "links", ""}) {
    SCOPED_TRACE(mode);
    TestClient t;
    auto lock = t.Lock();
    t.c.Options["webmode"] = mode;
    t.c.Visit("https://host.example/");
    EXPECT_EQ("Current 'webmode' setting does not allow http/https", t.c.Message);
    // The refusal goes through Say, so it is a plain message and not an error.
    EXPECT_FALSE(t.c.MessageIsErr);
    EXPECT_TRUE(t.runner.Calls().empty());
    EXPECT_EQ(0, t.c.PageState.Length);
  }
}

TEST(HandleWeb, GuiWithoutADisplaySaysSo) {
  TestClient t;  // its environment has no display, and no Xorg on an empty search path
  auto lock = t.Lock();
  t.c.Options["webmode"] = "GUI";
  t.term.ClearOutput();
  t.c.Visit("http://host.example/");
  // Looked for in the terminal's output because the closing message has replaced it in Message by
  // now.
  EXPECT_NE(std::string::npos, t.term.Output().find("Attempting to open in gui web browser"));
  EXPECT_EQ("No gui is available, check 'webmode' setting", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  EXPECT_TRUE(t.runner.Calls().empty());
}

TEST(HandleWeb, TextBrowserDumpBecomesAPageWithLinks) {
  WebSite site;
  struct Case {
    int cols;
    std::string width;
  };
  // The browser is given one column less than the terminal has, but no more than 80: 60 columns
  // give 59, while 120 would give 119 and are held to 80.
  for (const Case& c : {Case{120, "80"}, Case{60, "59"}}) {
    SCOPED_TRACE(c.cols);
    TestClient t(24, c.cols);
    t.runner.SetReply("lynx", {.output = std::string(
                                   "Hello [1]there\n\nReferences\n\n   1. http://h/x\n   2. http://h/y\n")});
    auto lock = t.Lock();
    t.c.Options["webmode"] = "LYNX";  // lower-cased before use
    t.c.Visit(site.Url("/index.html"));
    ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
    const auto calls = t.runner.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((base::Argv{"lynx", "-dump", "-width", c.width, site.Url("/index.html")}),
              calls[0].argv);
    const Page& pg = *t.c.PageState.Current();
    // The numbered list under "References" becomes the page's links in its order, so [1] in the
    // text is Links[0].
    EXPECT_EQ((std::vector<std::string>{"http://h/x", "http://h/y"}), pg.Links);
    EXPECT_EQ("Hello [1]there", std::string(pg.WrappedContent[0]));
    EXPECT_EQ("", pg.FileType);
    EXPECT_EQ("", t.c.Message);
  }
}

TEST(HandleWeb, TextBrowserFailureNamesTheBrowser) {
  WebSite site;
  TestClient t;
  // The address itself answers as text here; it is the browser's run that fails, and the message
  // puts the webmode in front of the runner's error.
  t.runner.SetReply("elinks", {.output = base::Error{"exit status 1"}});
  auto lock = t.Lock();
  t.c.Options["webmode"] = "elinks";
  t.c.Visit(site.Url("/index.html"));
  EXPECT_EQ("elinks error: exit status 1", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  t.c.Options["webmode"] = "w3m";  // not installed
  t.c.Visit(site.Url("/index.html"));
  EXPECT_EQ("w3m error: No such file or directory", t.c.Message);
  // Neither failure may leave a page behind.
  EXPECT_EQ(0, t.c.PageState.Length);
}

TEST(HandleWeb, NonTextIsSavedUnderItsLastPathElement) {
  WebSite site;
  TestClient t;
  auto lock = t.Lock();
  t.c.Options["webmode"] = "w3m";
  t.term.ClearOutput();
  t.c.Visit(site.Url("/pics/cat.png"));
  const std::string save = t.dir.Join("save");
  EXPECT_EQ("File saved to: " + save + "/cat.png", t.c.Message);
  // Compared byte for byte, past the NUL near the start.
  EXPECT_EQ(kPng, sktest::ReadFile(save + "/cat.png"));
  EXPECT_NE(std::string::npos, t.term.Output().find("The file is non-text: writing to disk..."));
  // Nothing follows the last "/" here, so the file gets the default name.
  t.c.Visit(site.Url("/files/"));
  EXPECT_EQ("File saved to: " + save + "/skerrivane.download", t.c.Message);
  EXPECT_EQ("folder bytes", sktest::ReadFile(save + "/skerrivane.download"));
  // A browser is run for text alone; both of these addresses are fetched by the client itself.
  EXPECT_TRUE(t.runner.Calls().empty());
  EXPECT_EQ(0, t.c.PageState.Length);
}

TEST(HandleWeb, FailedHeadIsTreatedAsADownload) {
  TestClient t;
  auto lock = t.Lock();
  t.c.Options["webmode"] = "lynx";
  t.term.ClearOutput();
  // Nothing listens on this port, so the check of the type fails too. That counts as non-text and
  // not as an error, and the visit goes on to the download, whose own failure is what the user
  // reads.
  t.c.Visit("http://127.0.0.1:" + sktest::ClosedPort() + "/report.pdf");
  const std::string out = t.term.Output();
  EXPECT_NE(std::string::npos, out.find("The file is non-text: writing to disk..."));
  EXPECT_NE(std::string::npos, out.find("Saving report.pdf ..."));
  EXPECT_TRUE(t.c.MessageIsErr);
  EXPECT_NE(std::string::npos, t.c.Message.find("Couldn't connect")) << t.c.Message;
  // A download that could not connect must not leave an empty or partial file.
  EXPECT_TRUE(sktest::DirEntries(t.dir.Join("save")).empty());
}

TEST(HandleWeb, WriteSavesAWebPage) {
  WebSite site;
  TestClient t;
  auto lock = t.Lock();
  // A visit would show this address as a page, its type being text/html; WRITE saves the body as
  // it came. The command has to settle before the message and the file are checked.
  ASSERT_EQ(std::nullopt, t.c.routeCommandInput(*cmdparse::NewParser("WRITE " + site.Url("/a/page.html")).Parse()));
  sktest::Settle(t.c);
  EXPECT_EQ("File saved to: " + t.dir.Join("save") + "/page.html", t.c.Message);
  EXPECT_EQ("<p>hello</p>", sktest::ReadFile(t.dir.Join("save/page.html")));
}

// A query stays in the name, because the last "/" stands before it. The last case shows the escape
// character turned into "_", so that a saved name cannot carry a control sequence to the terminal.
TEST(WebSaveName, LastElementOfTheAddress) {
  struct Case {
    std::string_view full, name;
  };
  const Case cases[] = {
      {"https://h:443/a/b/report.pdf", "report.pdf"},
      {"https://h:443/a/b/", "skerrivane.download"},
      {"https://h:443/", "skerrivane.download"},
      {"https://h:443/get?file=x.zip", "get?file=x.zip"},
      {"/x", "skerrivane.download"},  // the last "/" is the first character
      {"https://h:443/a/\033[2Jx", "_[2Jx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(c.name, WebSaveName(c.full));
  }
}

}  // namespace

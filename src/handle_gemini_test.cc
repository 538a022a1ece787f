// Visiting gemini addresses through the whole client: pages, pins and their file, input,
// redirects, saving and the certificate checks, against an in-process TLS server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.h"
#include "client.h"
#include "cmdparse/parser.h"
#include "support/test_cert.h"
#include "support/test_client.h"
#include "support/tls_server.h"

namespace {

using sktest::MakeTestCert;
using sktest::TestCert;
using sktest::TlsLoopbackServer;

// The capsule: what each path answers. A query, when there is one, is echoed back.
std::string Answer(std::string_view request) {
  if (request.size() < 2 || request.find("://") == std::string_view::npos) return "";
  const size_t start = request.find('/', request.find("://") + 3);
  std::string_view path = request.substr(start, request.size() - start - 2);
  std::string_view query;
  if (const size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  if (path == "/") return "20 text/gemini\r\n# Home\n=> dir/page.gmi Below\n=> ../x.gmi Up\n";
  if (path == "/plain") return "20 text/plain\r\n=> not a link\n";
  if (path == "/files/doc.pdf") return std::string("20 application/pdf\r\n%PDF\0\xFF", 26);
  if (path.starts_with("/binary/")) return "20 application/octet-stream\r\nbytes";
  if (path == "/pic.png") return "20 image/png\r\n\x89PNG\r\n\x1A\n";
  if (path == "/ask") {
    return query.empty() ? "10 Your name?\r\n" : "20 text/plain\r\nquery=" + std::string(query);
  }
  if (path == "/secret") {
    return query.empty() ? "11 Password\r\n" : "20 text/plain\r\nsecret=" + std::string(query);
  }
  // Sensitive input that the server does not echo: a page with links, a file and a redirect.
  if (path == "/vault") {
    return query.empty() ? "11 Password\r\n"
                         : "20 text/gemini\r\n# Vault\n=> #top Top\n=> notes.gmi Notes\n";
  }
  if (path == "/keyfile") {
    return query.empty() ? "11 Password\r\n" : "20 application/octet-stream\r\nKEY";
  }
  if (path == "/door") return query.empty() ? "11 Password\r\n" : "31 #inside\r\n";
  if (path == "/dir/move") return "31 ../plain\r\n";
  if (path == "/gone") return "51 Not found\r\n";
  if (path == "/hostile") return "40 \x1B[2J\x1B]0;owned\a\r\n";
  if (path == "/hostile-page") return "20 text/gemini\r\n\x1B]0;owned\a\x1B[2J\x1B[31mred\n";
  return "51 No such path\r\n";
}

sktest::TlsServerOptions Serving(const TestCert& cert) {
  sktest::TlsServerOptions o;
  o.chain = {cert};
  return o;
}

class GeminiVisitTest : public ::testing::Test {
 protected:
  std::string At(std::string_view path) const {
    return "gemini://localhost:" + server_.Port() + std::string(path);
  }
  std::string Request(std::string_view path) const { return At(path) + "\r\n"; }
  // Runs line as typed on the command line; a visit it starts has ended when settle is true (a
  // visit that asks through the main loop needs the main loop's turn first).
  void Type(std::string_view line, bool settle = true) {
    auto com = cmdparse::NewParser(line).Parse();
    ASSERT_TRUE(com) << com.error().message;
    base::Status err = c.routeCommandInput(com.value());
    ASSERT_FALSE(err) << err->message;
    if (settle) sktest::Settle(c);
  }
  // Lets the background visits and configuration writes run to their end.
  void WaitForBackground() {
    lock_.unlock();
    c.WaitForBackground();
    lock_.lock();
  }
  std::string Body() const { return c.PageState.Current() ? c.PageState.Current()->RawContent : ""; }

  // Declaration order matters. The certificate must exist before the server that serves it, and
  // the client before its lock; being last, the lock is released before the client is destroyed.
  const TestCert cert_ = MakeTestCert();
  TlsLoopbackServer server_{Answer, Serving(cert_)};
  sktest::TestClient t_;
  client& c = t_.c;
  std::unique_lock<std::timed_mutex> lock_ = t_.Lock();
};

TEST_F(GeminiVisitTest, ShowsThePageAndWritesThePinInTheBackground) {
  c.loadConfig();
  c.Visit(At("/"));
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ("", c.Message);
  // Each link line becomes a numbered label, while the targets are kept apart as absolute
  // addresses. The "../" of the second link cannot climb above the root, so it gives /x.gmi.
  EXPECT_EQ("# Home\n[1]   Below\n[2]   Up\n", Body());
  EXPECT_EQ((std::vector<std::string>{At("/dir/page.gmi"), At("/x.gmi")}),
            c.PageState.Current()->Links);
  EXPECT_EQ("text", c.PageState.Current()->FileType);
  // Pins are keyed by host name alone, without the port.
  EXPECT_EQ(cert_.fingerprint, c.Certs.Pins().at("localhost"));
  // The page is shown while the save runs on its own thread, so the file can be read only after
  // this wait.
  WaitForBackground();
  EXPECT_NE(std::string::npos,
            sktest::ReadFile(c.ConfigPath()).find("[CERTS]\nlocalhost=" + cert_.fingerprint + "\n"));
}

TEST_F(GeminiVisitTest, ShowsPlainTextAndReportsFailuresInert) {
  c.Visit(At("/plain"));
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  // As plain text, a line starting with "=>" stays as it is and gives no link.
  EXPECT_EQ("=> not a link\n", Body());
  EXPECT_TRUE(c.PageState.Current()->Links.empty());

  struct Case {
    std::string path, message;
  };
  // An empty message stands for a visit that succeeds and shows a page; the loop derives the
  // expected error flag from it.
  const Case cases[] = {
      {"/gone", "[5] Permanent Failure. Not found"},
      {"/hostile", "[4] Temporary Failure. \x1B[2J\x1B]0;owned\a"},
      {"/hostile-page", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    // Each case must be judged on its own output, not on what an earlier one drew.
    t_.term.ClearOutput();
    c.Visit(At(k.path));
    // The message keeps the server's bytes as they came, so the checks on the terminal output
    // below are what prove that drawing makes them harmless.
    EXPECT_EQ(k.message, c.Message);
    EXPECT_EQ(!k.message.empty(), c.MessageIsErr);
    // Whatever the server sent, nothing but our own sequences reach the terminal.
    EXPECT_EQ(std::string::npos, t_.term.Output().find("\x1B]0;")) << t_.term.Output();
    EXPECT_EQ(std::string::npos, t_.term.Output().find("\x1B[2J")) << t_.term.Output();
  }
}

TEST_F(GeminiVisitTest, SavesWhatIsNotText) {
  c.Visit(At("/files/doc.pdf"));
  const std::string path = t_.dir.Join("save") + "/doc.pdf";
  EXPECT_EQ("File saved to: " + path, c.Message);
  EXPECT_EQ(std::string("%PDF\0\xFF", 6), sktest::ReadFile(path));
  EXPECT_EQ(0, c.PageState.Length);

  // The same address fetched again by WRITE.
  Type("write " + At("/files/doc.pdf"));
  EXPECT_EQ("File saved to: " + path + ".1", c.Message);
  EXPECT_EQ(std::string("%PDF\0\xFF", 6), sktest::ReadFile(path + ".1"));
  Type("write " + At("/ask"));
  EXPECT_EQ("[1] Queries cannot be saved.", c.Message);

  // The name is the one a gopher download would get: controls inert, and a name that would be
  // the save directory itself or its parent replaced.
  struct Case {
    std::string path, name;
  };
  const Case cases[] = {
      {"/binary/na\x1b]0;X\x07me\x01\x7f.bin", "na_]0;X_me__.bin"},
      {"/binary/ \tpadded.bin\r", "padded.bin"},
      {"/binary/", "geminifile"},
      {"/binary/.", "geminifile.1"},
      {"/binary/..", "geminifile.2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(base::Quote(k.path));
    c.Visit(At(k.path));
    EXPECT_EQ("File saved to: " + t_.dir.Join("save") + "/" + k.name, c.Message);
    EXPECT_EQ("bytes", sktest::ReadFile(t_.dir.Join("save") + "/" + k.name));
  }
}

TEST_F(GeminiVisitTest, ShowsPicturesOnlyWhenShowimagesIsTrue) {
  c.Visit(At("/pic.png"));
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ("image", c.PageState.Current()->FileType);
  // With the option off, the same reply takes the saving branch, and the history stays at one
  // page.
  c.Options["showimages"] = "false";
  c.Visit(At("/pic.png"));
  EXPECT_EQ("File saved to: " + t_.dir.Join("save") + "/pic.png", c.Message);
  EXPECT_EQ(1, c.PageState.Length);
}

TEST_F(GeminiVisitTest, AsksBeforeFollowingARedirectResolvedAgainstTheRequest) {
  // The key is queued first because the visit stops inside Visit to ask its question.
  t_.term.QueueInput("n");
  c.Visit(At("/dir/move"));
  EXPECT_EQ("Redirect aborted", c.Message);
  EXPECT_FALSE(c.MessageIsErr);
  // The question shows the resolved, absolute target, so the user sees where the redirect really
  // leads.
  EXPECT_NE(std::string::npos, t_.term.Output().find("Follow redirect (y/n): " + At("/plain") + "?"));
  EXPECT_EQ(0, c.PageState.Length);

  t_.term.QueueInput("Y");
  c.Visit(At("/dir/move"));
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ(At("/plain"), c.PageState.Current()->Location.Full);
}

TEST_F(GeminiVisitTest, AnswersInputRequestsWithAnEncodedQuery) {
  // The carriage return ends the answer. The space becomes %20, and the two bytes of the accented
  // letter become %C3%A9; the server echoes the query without decoding it.
  t_.term.QueueInput("Ann Lee\xC3\xA9\r");
  c.Visit(At("/ask"));
  WaitForBackground();
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ("query=Ann%20Lee%C3%A9", Body());
  // The last request is the one that matters here, as the first was the bare /ask that drew the
  // question.
  EXPECT_EQ(Request("/ask?Ann%20Lee%C3%A9"), server_.Requests().back());
  EXPECT_NE(std::string::npos, t_.term.Output().find("Your name?? "));
}

TEST_F(GeminiVisitTest, ReadsASecretWithoutEcho) {
  // One key at a time, as typed, so that each could be drawn.
  for (const char ch : std::string_view("hunter2\r")) t_.term.QueueInput(std::string(1, ch));
  c.Visit(At("/secret"));
  WaitForBackground();
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ("secret=hunter2", Body());
  // Nothing of it is drawn while it is typed (this server echoes it in the page itself).
  const std::string out = t_.term.Output();
  const size_t asked = out.find("Password? ");
  ASSERT_NE(std::string::npos, asked);
  // Only the stretch from the prompt to the next "Loading..." is checked, since the address drawn
  // later contains the answer. If that text never came, the stretch would run to the end of the
  // output and the check would only be stricter.
  const std::string typing = out.substr(asked, out.find("Loading...", asked) - asked);
  EXPECT_EQ(std::string::npos, typing.find("hunter2")) << typing;
}

// The answer to a sensitive prompt is sent with the one request that asked for it. Every way the
// page it leads to is shown, stored or visited again uses the address without it, shown with
// "?****" in its place.
class SensitiveAnswerTest : public GeminiVisitTest {
 protected:
  static constexpr std::string_view kSecret = "hunter2";
  // Visits path and answers its password prompt; the visit that sends the answer runs in the
  // background and is waited for.
  void AnswerPrompt(std::string_view path, std::string_view secret = kSecret) {
    t_.term.QueueInput(std::string(secret) + "\r");
    c.Visit(At(path));
    WaitForBackground();
  }
  // The requests sent since the first `from`.
  std::vector<std::string> RequestsFrom(size_t from) const {
    const std::vector<std::string> all = server_.Requests();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                    all.end());
  }
  // One turn of the main loop: the work a background visit posted for it (a question, waited for
  // when asked is true), then one key.
  void MainLoopTurn(bool asked = false) {
    lock_.unlock();
    for (int i = 0; asked && i < 2000; ++i) {
      {
        auto lock = t_.Lock();
        if (c.HasPostedWork()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c.TakeControlInput();
    lock_.lock();
  }
};

TEST_F(SensitiveAnswerTest, IsSentOnceAndShownOrStoredNowhere) {
  c.loadConfig();
  AnswerPrompt("/vault");
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  ASSERT_EQ("# Vault\n[1]   Top\n[2]   Notes\n", Body());
  EXPECT_EQ(Request("/vault?hunter2"), server_.Requests().back());
  // The history keeps the address without the answer; the header shows it masked.
  EXPECT_EQ(At("/vault"), c.PageState.Current()->Location.Full);
  EXPECT_EQ(At("/vault?****"), c.TopBar.url);
  EXPECT_NE(std::string::npos, t_.term.Output().find(At("/vault?****")));
  // A link that keeps the page's query (a fragment) is resolved without the answer.
  EXPECT_EQ((std::vector<std::string>{At("/vault#top"), At("/notes.gmi")}),
            c.PageState.Current()->Links);

  // What each path shows, and that none of them sends the answer again.
  struct Case {
    std::string line, message;
  };
  const Case cases[] = {
      {"check 1", "[1] " + At("/vault#top")},
      {"check 2", "[2] " + At("/notes.gmi")},
      {"check .", R"(Invalid: "." does not exist)"},
      {"add . Vault", "Bookmark added successfully"},
      {"add 1 Top of vault", "Bookmark added successfully"},
      // Fetched without the answer, the server asks again, which cannot be saved.
      {"write .", "[1] Queries cannot be saved."},
      {"write . vault.gmi", "[1] Queries cannot be saved."},
  };
  const size_t sent = server_.Requests().size();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    Type(k.line);
    EXPECT_EQ(k.message, c.Message);
  }
  EXPECT_EQ((std::vector<std::string>{Request("/vault"), Request("/vault")}), RequestsFrom(sent));
  EXPECT_EQ((std::vector<std::string>{At("/vault"), At("/vault#top")}), c.BookMarks.Links);
  WaitForBackground();
  const std::string config = sktest::ReadFile(c.ConfigPath());
  EXPECT_NE(std::string::npos, config.find("Vault=" + At("/vault") + "\n")) << config;
  EXPECT_EQ(std::string::npos, config.find(kSecret)) << config;

  // Back and forward show the kept page and send nothing.
  c.Visit(At("/plain"));
  ASSERT_EQ(2, c.PageState.Length) << c.Message;
  const size_t before_history = server_.Requests().size();
  t_.term.QueueInput("b");
  MainLoopTurn();
  EXPECT_EQ(At("/vault?****"), c.TopBar.url);
  t_.term.QueueInput("f");
  MainLoopTurn();
  EXPECT_EQ(At("/plain"), c.TopBar.url);
  t_.term.QueueInput("b");
  MainLoopTurn();
  EXPECT_EQ(before_history, server_.Requests().size());

  // Reload asks again and sends the new answer, in place of the page it reloads.
  const size_t before_reload = server_.Requests().size();
  t_.term.QueueInput("letmein\r");
  Type("reload", false);
  MainLoopTurn(true);  // the question of the reload's visit
  WaitForBackground();
  EXPECT_EQ((std::vector<std::string>{Request("/vault"), Request("/vault?letmein")}),
            RequestsFrom(before_reload));
  EXPECT_EQ(2, c.PageState.Length);
  EXPECT_EQ(0, c.PageState.Position);
  EXPECT_EQ(At("/vault?****"), c.TopBar.url);
  EXPECT_EQ(At("/vault"), c.PageState.Current()->Location.Full);

  const std::string out = t_.term.Output();
  EXPECT_EQ(std::string::npos, out.find(kSecret));
  EXPECT_EQ(std::string::npos, out.find("letmein"));
}

TEST_F(SensitiveAnswerTest, NamesAFileAndAsksAboutARedirectWithoutIt) {
  AnswerPrompt("/keyfile");
  EXPECT_EQ("File saved to: " + t_.dir.Join("save") + "/keyfile?****", c.Message);
  EXPECT_EQ("KEY", sktest::ReadFile(t_.dir.Join("save") + "/keyfile?****"));
  EXPECT_EQ(Request("/keyfile?hunter2"), server_.Requests().back());

  // A redirect that keeps the query (a fragment) is resolved against the address without it.
  t_.term.QueueInput("hunter2\r");
  c.Visit(At("/door"));
  t_.term.QueueInput("n");
  MainLoopTurn(true);
  WaitForBackground();
  EXPECT_EQ("Redirect aborted", c.Message);
  EXPECT_NE(std::string::npos,
            t_.term.Output().find("Follow redirect (y/n): " + At("/door#inside") + "?"))
      << t_.term.Output();
  EXPECT_EQ(std::string::npos, t_.term.Output().find(kSecret));
  EXPECT_EQ(0, c.PageState.Length);
}

TEST_F(GeminiVisitTest, SearchesAGeminiEngineInTheBackground) {
  // The engine's address gets the words as its query straight away, so /ask echoes them and does
  // not ask for input.
  c.Options["searchengine"] = At("/ask");
  Type("search two words");
  WaitForBackground();
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ("query=two%20words", Body());
}

TEST_F(GeminiVisitTest, HomeRunsInTheBackgroundAndAsksThroughTheMainLoop) {
  c.Options["homeurl"] = At("/dir/move");
  Type("home", false);
  lock_.unlock();
  // The redirect question comes from the visit's own thread; the main loop answers it.
  for (int i = 0; i < 2000; ++i) {
    bool posted;
    {
      auto lock = t_.Lock();
      posted = c.HasPostedWork();
    }
    if (posted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t_.term.QueueInput("y");
  c.TakeControlInput();
  lock_.lock();
  WaitForBackground();
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ(At("/plain"), c.PageState.Current()->Location.Full);
}

TEST_F(GeminiVisitTest, RefusesAChangedCertificateUntilPurged) {
  c.loadConfig();
  c.Visit(At("/plain"));
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  const TestCert other = MakeTestCert();
  // A second server on another port with another certificate. Since pins ignore the port, to the
  // client this is the same host with a changed certificate.
  TlsLoopbackServer changed(Answer, Serving(other));
  // The mixed case checks that host names are compared without regard to case, as the purge below
  // does with capitals.
  const std::string address = "gemini://LocalHost:" + changed.Port() + "/plain";
  c.Visit(address);
  EXPECT_EQ(R"(No matching certificate was found for host "localhost")", c.Message);
  EXPECT_EQ(1, c.PageState.Length);

  Type("purge LOCALHOST");
  EXPECT_EQ(R"(The certificate for "localhost" has been purged)", c.Message);
  // With the pin gone, the host counts as new: its certificate is accepted and pinned in place of
  // the old one.
  c.Visit(address);
  ASSERT_EQ(2, c.PageState.Length) << c.Message;
  EXPECT_EQ(other.fingerprint, c.Certs.Pins().at("localhost"));
  WaitForBackground();
  EXPECT_NE(std::string::npos,
            sktest::ReadFile(c.ConfigPath()).find("localhost=" + other.fingerprint));
}

TEST_F(GeminiVisitTest, LoadsTheClientCertificateWhenBothPathsAreSet) {
  c.loadConfig();
  const TestCert mine = MakeTestCert({.common_name = "me", .alt_names = ""});
  sktest::WriteFile(t_.dir.Join("me.crt"), mine.cert_pem);
  sktest::WriteFile(t_.dir.Join("me.key"), mine.key_pem);
  Type("set tlscertificate " + t_.dir.Join("me.crt"));
  EXPECT_FALSE(c.Certs.ClientCert);  // no key yet
  Type("set tlskey " + t_.dir.Join("me.key"));
  EXPECT_TRUE(c.Certs.ClientCert);
  Type("set tlskey " + t_.dir.Join("missing.key"));
  EXPECT_FALSE(c.Certs.ClientCert);

  // A FIFO is refused as a file that cannot be read, without waiting for a writer.
  const std::string fifo = t_.dir.Join("fifo");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  for (const std::string option : {"tlscertificate", "tlskey"}) {
    SCOPED_TRACE(option);
    Type("set tlscertificate " + t_.dir.Join("me.crt"));
    Type("set tlskey " + t_.dir.Join("me.key"));
    ASSERT_TRUE(c.Certs.ClientCert);
    // Should the open wait all the same, a writer lets it go, and the test fails.
    std::thread([fifo] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }).detach();
    const auto begin = std::chrono::steady_clock::now();
    Type("set " + option + " " + fifo);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_EQ(option + " is now set to " + base::Quote(fifo), c.Message);
    EXPECT_FALSE(c.Certs.ClientCert);
  }
}

}  // namespace

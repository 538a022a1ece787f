/*
 * Checks the Gemini client at two levels: tables of input and expected output cover the functions
 * that render text/gemini, resolve references, build request lines and interpret raw replies,
 * while Visit and Fetch run over TLS against servers started in the same process. The network
 * tests are put together from Serving, Replying and Trusting, which give a server's options, its
 * fixed reply and a request whose trust a TofuDigest decides. Pins pass from one visit to the next
 * through that store, so the order of visits matters where a test reuses one. The store must also
 * outlive its requests, whose trust callback refers to it.
 */
#include "gemini/gemini.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gemini/gemini_internal.h"
#include "gemini/tofu.h"
#include "gtest/gtest.h"
#include "support/loopback_listener.h"
#include "support/loopback_server.h"
#include "support/stop_later.h"
#include "support/temp_dir.h"
#include "support/test_cert.h"
#include "support/tls_server.h"

namespace {

using gemini::Capsule;
using std::chrono::milliseconds;

// No slash at the end: a target such as "/about.gmi" brings its own.
constexpr std::string_view kRoot = "gemini://host.example:1965";
// The page sits one directory deep, so that "notes.gmi" must lose "page.gmi" and land in /dir/,
// while "../up.gmi" must lose "dir" as well.
constexpr std::string_view kCurrent = "gemini://host.example:1965/dir/page.gmi";

// Each case is a single line without an end of line, so its link has number 1 and the text ends
// with the label.
TEST(ParseGemini, NumbersLinksAndResolvesTheirTargets) {
  struct Case {
    std::string line, want_text, want_link;
  };
  // A line without a label shows its target as written, so "./here.gmi" keeps its dots in the text
  // although the resolved link loses them. In "../../../../top" the first ".." uses up "dir" and
  // the three left over are dropped at the root, giving "/top". Tabs and the \a control character
  // around target and label are trimmed like spaces, but spaces inside a label stay.
  const Case cases[] = {
      {"=> /about.gmi About us", "[1]   About us", "gemini://host.example:1965/about.gmi"},
      {"=> notes.gmi", "[1]   notes.gmi", "gemini://host.example:1965/dir/notes.gmi"},
      {"=> gemini://other.example/ Elsewhere", "[1]   Elsewhere", "gemini://other.example/"},
      // Dot segments are removed rather than sent to the server.
      {"=> ../up.gmi Up", "[1]   Up", "gemini://host.example:1965/up.gmi"},
      {"=> ./here.gmi", "[1]   ./here.gmi", "gemini://host.example:1965/dir/here.gmi"},
      {"=> ../../../../top", "[1]   ../../../../top", "gemini://host.example:1965/top"},
      {"=> //other.example/x Other", "[1]   Other", "gemini://other.example/x"},
      {"=> ?q=1 Ask", "[1]   Ask", "gemini://host.example:1965/dir/page.gmi?q=1"},
      {"=> #part Part", "[1]   Part", "gemini://host.example:1965/dir/page.gmi#part"},
      {"=> sub/ Sub", "[1]   Sub", "gemini://host.example:1965/dir/sub/"},
      // A target with its own scheme is kept as written.
      {"=> mailto:me@host.example Mail", "[1]   Mail", "mailto:me@host.example"},
      {"=> gopher://h.example/1/../x G", "[1]   G", "gopher://h.example/1/../x"},
      {"=>\ttab.gmi\t Tabbed  ", "[1]   Tabbed", "gemini://host.example:1965/dir/tab.gmi"},
      {"=>x.gmi    several   spaces ", "[1]   several   spaces",
       "gemini://host.example:1965/dir/x.gmi"},
      // Only spaces after the arrow: a link with an empty target, shown with an empty label.
      {"=>   ", "[1]   ", ""},
      {"=>\a a.gmi \a", "[1]   a.gmi", "gemini://host.example:1965/dir/a.gmi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const gemini::Document doc = gemini::parseGemini(c.line, kRoot, kCurrent);
    EXPECT_EQ(c.want_text, doc.text);
    // Comparing the whole vector makes an empty target count as an entry too. If it were left out,
    // the numbers in the text would no longer match the positions in links.
    EXPECT_EQ(std::vector<std::string>{c.want_link}, doc.links);
  }
}

TEST(ParseGemini, KeepsOtherLinesAndDropsFenceLines) {
  struct Case {
    std::string in, want;
  };
  // A fence is dropped together with its end of line, but only when the line is exactly three
  // backquotes once carriage returns are trimmed: "```rust" and "``` " stay. That trimming takes
  // carriage returns alone, so " mixed " keeps its spaces. A final newline is kept when the input
  // has one and not added when it has none. The line "=>\xC3\xA9" is four bytes but three
  // characters, so a count of bytes would take it for a link.
  const Case cases[] = {
      {"# Title\n* item\n> quote\nplain", "# Title\n* item\n> quote\nplain"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb\n", "a\nb\n"},
      {"```\ncode\n```\r\nafter", "code\nafter"},
      {"```rust\n``` \n`` ", "```rust\n``` \n`` "},
      {"=>x\n=>\xC3\xA9\n=>", "=>x\n=>\xC3\xA9\n=>"},  // three characters or fewer: text
      {"\r\r mixed \r\r", " mixed "},
      {"", ""},
      {"```", ""},
      {"\x1B[31mred\x1B[0m", "\x1B[31mred\x1B[0m"},  // the page, not the renderer, makes it inert
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const gemini::Document doc = gemini::parseGemini(c.in, kRoot, kCurrent);
    EXPECT_EQ(c.want, doc.text);
    EXPECT_TRUE(doc.links.empty());
  }
}

TEST(ParseGemini, PadsTheNumberToFiveColumns) {
  std::string body;
  // A thousand links reach the first number whose brackets are wider than the padding: "[1000]"
  // has six columns.
  for (int i = 1; i <= 1000; ++i) body += "=> /" + std::to_string(i) + " L\n";
  const gemini::Document doc = gemini::parseGemini(body, kRoot, kCurrent);
  ASSERT_EQ(1000u, doc.links.size());
  EXPECT_EQ("gemini://host.example:1965/1000", doc.links[999]);
  std::vector<std::string> lines;
  // The bound is <= so that the empty piece after the final newline is collected as well, which
  // makes 1001 pieces of 1000 lines. When no newline is left, nl becomes the size, pos moves one
  // past it and the loop ends.
  for (size_t pos = 0, nl; pos <= doc.text.size(); pos = nl + 1) {
    nl = doc.text.find('\n', pos);
    if (nl == std::string::npos) nl = doc.text.size();
    lines.push_back(doc.text.substr(pos, nl - pos));
  }
  ASSERT_EQ(1001u, lines.size());
  // "[9]" is padded by two spaces and followed by the separating one; "[100]" fills the five
  // columns exactly; "[1000]" overflows them and still keeps its one space.
  EXPECT_EQ("[9]   L", lines[8]);
  EXPECT_EQ("[10]  L", lines[9]);
  EXPECT_EQ("[100] L", lines[99]);
  EXPECT_EQ("[1000] L", lines[999]);
  EXPECT_EQ("", lines[1000]);
}

TEST(ResolveReference, FollowsTheStandardExamples) {
  // The normal and abnormal examples of RFC 3986, sections 5.4.1 and 5.4.2.
  constexpr std::string_view base = "http://a/b/c/d;p?q";
  struct Case {
    std::string_view ref, want;
  };
  // The base path /b/c/d;p first loses its last segment, so "g" gives /b/c/g and "../g" gives
  // /b/g. Dot segments count in the path only: "g?y/./x" and "g#s/../x" keep theirs. A reference
  // that is just a query or a fragment keeps "d;p". The empty reference gives an empty address
  // instead of the base, in line with a link that has an empty target.
  const Case cases[] = {
      {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},        {"/g", "http://a/g"},
      {"//g", "http://g"},              {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},        {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},          {"..", "http://a/b/"},
      {"../", "http://a/b/"},           {"../g", "http://a/b/g"},
      {"../..", "http://a/"},           {"../../", "http://a/"},
      {"../../g", "http://a/g"},        {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},  {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},          {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},        {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},     {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},     {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      // Unlike the strict algorithm, a reference with a scheme is never rewritten.
      {"g:h", "g:h"},                   {"http:g", "http:g"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(c.want, gemini::ResolveReference(base, c.ref));
  }
  // A base without a path, as a capsule's root address is.
  EXPECT_EQ("gemini://h.example:1965/x", gemini::ResolveReference("gemini://h.example:1965", "x"));
  // The root passed here names another host than the current page, and the result is on the page's
  // host: a plain relative path is resolved against current, not root.
  EXPECT_EQ("gemini://h.example:1965/x",
            gemini::handleRelativeUrl("x", kRoot, "gemini://h.example:1965"));
}

// A percent sign is encoded too, so text that is already encoded would be encoded a second time:
// "%20" would become "%2520". Encoding goes byte by byte, which turns the two bytes of \xC3\xA9
// into two escapes.
TEST(EncodeQuery, EncodesAllButUnreservedBytes) {
  EXPECT_EQ("a%20b%3F%26%3D%25~-._Z9", gemini::EncodeQuery("a b?&=%~-._Z9"));
  EXPECT_EQ("%C3%A9t%C3%A9%0A%09", gemini::EncodeQuery("\xC3\xA9t\xC3\xA9\n\t"));
  EXPECT_EQ("", gemini::EncodeQuery(""));
}

TEST(RequestLine, WritesThePortAndCannotBeBroken) {
  struct Case {
    std::string_view resource, want;
  };
  // The resource is already in URL form, so "?", "=" and an existing "%20" pass unchanged, unlike
  // in EncodeQuery. The CR LF inside the third resource comes out as %0D%0A, which leaves the pair
  // at the end as the only one. An empty resource still gets the slash after the port.
  const Case cases[] = {
      {"index.gmi", "gemini://h.example:1965/index.gmi\r\n"},
      {"", "gemini://h.example:1965/\r\n"},
      {"a b\tc\r\nd", "gemini://h.example:1965/a%20b%09c%0D%0Ad\r\n"},
      {"\xC3\xA9?q=%20", "gemini://h.example:1965/%C3%A9?q=%20\r\n"},
      {"page.gmi#part", "gemini://h.example:1965/page.gmi\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    EXPECT_EQ(c.want, gemini::requestLine("h.example", "1965", c.resource));
  }
}

TEST(ReadCapsule, InterpretsTheHeader) {
  struct Case {
    std::string raw;
    int status;
    int detail;
    std::string mime_maj, mime_min, content;
  };
  // For status 2 the meta is split into a type and its parameters are dropped; for 1 and 3 the
  // meta itself becomes the content and the type stays empty. Only an exact "text" and "gemini"
  // are rendered: "TEXT/GEMINI" is not, nor is the type after two spaces, since one separator is
  // consumed and the second space stays in " text". A detail that is not a digit is allowed and
  // reads as -1. The body starts after the first CR LF, so later ones, as in the PNG, belong to
  // it.
  const Case cases[] = {
      {"20 text/gemini; charset=utf-8\r\n# Hi\n=> /a A", 2, 0, "text", "gemini",
       "# Hi\n[1]   A"},
      {"20 text/plain\r\n=> /a A\r\n", 2, 0, "text", "plain", "=> /a A\r\n"},
      {"20\ttext/plain\r\nbody", 2, 0, "text", "plain", "body"},
      {"2x text/plain\r\n", 2, -1, "text", "plain", ""},
      {"20 TEXT/GEMINI\r\n=> /a", 2, 0, "TEXT", "GEMINI", "=> /a"},
      {"20  text/gemini\r\n=> /a", 2, 0, " text", "gemini", "=> /a"},
      {"20 application/pdf/x\r\n%PDF", 2, 0, "application", "pdf", "%PDF"},
      {"20 image/png\r\n\x89PNG\r\n\x1A\n", 2, 0, "image", "png", "\x89PNG\r\n\x1A\n"},
      {"10 Your name?\r\n", 1, 0, "", "", "Your name?"},
      {"11 Password\r\n", 1, 1, "", "", "Password"},
      {"30 gemini://host.example/new\r\n", 3, 0, "", "", "gemini://host.example/new"},
      {"31 /moved\r\n", 3, 1, "", "", "/moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto got = gemini::readCapsule(c.raw, "host.example", "1965", "dir/page.gmi");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(c.status, got->Status);
    EXPECT_EQ(c.detail, got->Detail);
    EXPECT_EQ(c.mime_maj, got->MimeMaj);
    EXPECT_EQ(c.mime_min, got->MimeMin);
    EXPECT_EQ(c.content, got->Content);
  }
  // The second line, "=>", is too short for a link and stays text, while "=>  " has four
  // characters and adds an empty target. That makes two links out of three arrow lines.
  auto page = gemini::readCapsule("20 text/gemini\r\n=> a\n=>\n=>  \n", "h", "7", "");
  ASSERT_TRUE(page);
  EXPECT_EQ((std::vector<std::string>{"gemini://h:7/a", ""}), page->Links);
}

TEST(ReadCapsule, LinksOnAnIpv6HostKeepItsBrackets) {
  // The host is given without brackets and gets them in every address built from it; otherwise its
  // colons would run into the one before the port.
  EXPECT_EQ("gemini://[::1]:1965/dir/p.gmi\r\n", gemini::requestLine("::1", "1965", "dir/p.gmi"));
  auto page = gemini::readCapsule("20 text/gemini\r\n=> a.gmi\n=> /b\n=> ../c?q\n=> //[::2]:7/d\n",
                                  "::1", "1965", "dir/p.gmi");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ((std::vector<std::string>{"gemini://[::1]:1965/dir/a.gmi", "gemini://[::1]:1965/b",
                                      "gemini://[::1]:1965/c?q", "gemini://[::2]:7/d"}),
            page->Links);
  EXPECT_EQ("gemini://[::1]:1965/x", gemini::ResolveReference("gemini://[::1]:1965/a/b", "../x"));
}

TEST(ReadCapsule, RefusesMalformedAndFailedReplies) {
  struct Case {
    std::string raw, visit_error, save_error;
  };
  const std::string format = "Invalid response format from server";
  const std::string status = "Invalid response status from server";
  // An empty error means success. The status field must be two characters, which rules out "200"
  // and "2". A first character that is no digit and a digit outside 1 to 6 give two different
  // messages. Visiting checks for the CR LF and then, except for status 6, for a meta, before it
  // reports a failure. Saving reports the failure status first, so "51 Not found" without an end
  // of line is a format error for one and a permanent failure for the other. Only visiting adds
  // the server's meta to the messages of 4 and 5.
  const Case cases[] = {
      {"", format, format},
      {"200 text/gemini\r\nx", format, format},
      {"2 text/gemini\r\n", format, format},
      {"20\r\nbody", format, ""},  // no meta: saving does not need one
      {"20 text/gemini", format, format},
      {"51 Not found", format, "[5] Permanent Failure."},
      {"20 \r\n", "Improperly formatted mimetype received from server", ""},
      {"20 textgemini\r\n", "Improperly formatted mimetype received from server", ""},
      {"20 ;text/gemini\r\n", "Improperly formatted mimetype received from server", ""},
      {"x0 text/gemini\r\n", "Invalid status response from server",
       "Invalid status response from server"},
      {"\xC3\xA9 x\r\n", format, format},  // one character, although two bytes
      {"00 x\r\n", status, status},
      {"70 x\r\n", status, status},
      {"99 x\r\n", status, status},
      {"10 Name?\r\n", "", "[1] Queries cannot be saved."},
      {"30 /x\r\n", "", "[3] Redirects cannot be saved."},
      {"40 Busy\r\n", "[4] Temporary Failure. Busy", "[4] Temporary Failure."},
      {"51 Not found\r\n", "[5] Permanent Failure. Not found", "[5] Permanent Failure."},
      {"60\r\n", "[6] Client Certificate Required", "[6] Client Certificate Required"},
      {"61 Who?", format, "[6] Client Certificate Required"},
      {"40\r\n", format, "[4] Temporary Failure."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto visit = gemini::readCapsule(c.raw, "h", "1965", "");
    EXPECT_EQ(c.visit_error, visit ? "" : visit.error().message);
    auto save = gemini::readForSave(c.raw);
    EXPECT_EQ(c.save_error, save ? "" : save.error().message);
  }
  auto body = gemini::readForSave("20 application/pdf\r\n%PDF\r\n\0x");
  ASSERT_TRUE(body);
  // The literal becomes a string up to its zero byte, so the "x" after that byte is not part of
  // the reply and the body is six bytes long.
  EXPECT_EQ("%PDF\r\n", body.value());
  // The length is given so that the zero byte is kept: eight bytes of header with its CR LF and
  // four of body make 12.
  auto binary = gemini::readForSave(std::string("20 a/b\r\n\0\r\n\xFF", 12));
  ASSERT_TRUE(binary);
  EXPECT_EQ(std::string("\0\r\n\xFF", 4), binary.value());
}

// ---- Over TLS, against an in-process server. ----

using sktest::MakeTestCert;
using sktest::TestCert;
using sktest::TlsLoopbackServer;
using sktest::TlsServerOptions;

TlsServerOptions Serving(std::vector<TestCert> chain) {
  // The other options keep their defaults, so a test sets only what it is about on the result.
  TlsServerOptions o;
  o.chain = std::move(chain);
  return o;
}

std::function<std::string(std::string_view)> Replying(std::string reply) {
  // The lambda owns a copy of the reply, which therefore lasts as long as the server uses it, and
  // gives the same answer whatever is asked.
  return [reply](std::string_view) { return reply; };
}

// A request whose trust is decided by store, as the browser does, at the real time.
gemini::Request Trusting(gemini::TofuDigest& store) {
  gemini::Request req;
  req.trust = [&store](std::string_view host, const std::vector<net::PeerCert>& chain) {
    // The clock is read when the certificate is judged, not when the request is made. Verify takes
    // whole seconds, and a finer time point does not convert to them without a cast.
    return store.Verify(host, chain, std::chrono::time_point_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now()));
  };
  // The identity is taken from the store at this moment. A certificate loaded afterwards is
  // offered only by a request made after that, so call Trusting again.
  req.identity = store.ClientCert;
  return req;
}

TEST(GeminiVisit, SendsTheRequestLineAndRendersThePage) {
  TlsLoopbackServer server(Replying("20 text/gemini\r\n# Hello\n=> ../up.gmi Up\n"),
                           Serving({MakeTestCert()}));
  gemini::TofuDigest store = gemini::MakeTofuDigest();
  auto got = gemini::Visit("localhost", server.Port(), "dir/page.gmi", Trusting(store));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ("# Hello\n[1]   Up\n", got->Content);
  EXPECT_EQ(std::vector<std::string>{"gemini://localhost:" + server.Port() + "/up.gmi"},
            got->Links);
  // The resource is passed without its leading slash, which the request line adds. Comparing the
  // whole list also proves that the visit sent one request and no more.
  EXPECT_EQ(std::vector<std::string>{"gemini://localhost:" + server.Port() + "/dir/page.gmi\r\n"},
            server.Requests());
}

TEST(GeminiVisit, AStreamedReplyIsTheWholeReplyInParts) {
  // Every reply, sent whole and in pieces that split its header anywhere: a text document goes
  // to the sink and adds up to what Visit gives; everything else, errors included, comes back
  // as Visit gives it.
  const std::vector<std::string> replies = {
      "20 text/gemini\r\n# Title\n=> /a.gmi A\nplain\n```\nkept\n```\n=> b.gmi\nlast",
      "20 text/plain; charset=utf-8\r\nline one\r\nline two\n",
      "20 text/gemini\r\n",
      "20 image/png\r\n\x89PNG",
      "31 /elsewhere\r\nignored body",
      "10 Your name?\r\n",
      "51 Not here\r\n",
      "2x text/plain\r\nbody",
      "20 text/plain",
      "20 textplain\r\nbody",
  };
  // One store and one certificate serve all the servers: pins are kept by host without the port,
  // so a new certificate for each server would be refused after the first.
  gemini::TofuDigest store = gemini::MakeTofuDigest();
  const TestCert cert = MakeTestCert();
  for (const std::string& reply : replies) {
    // Size 0 sends the reply whole and 1 splits even the CR from the LF. The header "20
    // text/gemini\r\n" is 16 bytes long, so pieces of 17 put the first byte of the body in with
    // it.
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}, size_t{17}}) {
      SCOPED_TRACE(reply + " in pieces of " + std::to_string(chunk));
      TlsServerOptions o = Serving({cert});
      o.chunk_size = chunk;
      o.chunk_pause = std::chrono::milliseconds(1);
      TlsLoopbackServer paced(Replying(reply), o);
      auto want = gemini::Visit("localhost", paced.Port(), "dir/page.gmi", Trusting(store));
      gemini::Capsule parts;
      auto got = gemini::Visit("localhost", paced.Port(), "dir/page.gmi", Trusting(store),
                               [&](std::string_view text, std::span<const std::string> links) {
                                 // Both parameters are views, so the sink copies what it wants to
                                 // keep. The empty Status it returns means no error.
                                 parts.Content.append(text);
                                 parts.Links.insert(parts.Links.end(), links.begin(), links.end());
                                 return base::Status();
                               });
      // This must hold before the branch below, which reads got's error on the strength of want
      // having failed.
      ASSERT_EQ(want.has_value(), got.has_value());
      if (!want) {
        EXPECT_EQ(want.error().message, got.error().message);
        continue;
      }
      EXPECT_EQ(want->Status, got->Status);
      EXPECT_EQ(want->MimeMaj, got->MimeMaj);
      EXPECT_EQ(want->MimeMin, got->MimeMin);
      // Streaming depends on the status and the major type alone, so "2x text/plain" is streamed
      // although its detail is no digit, while the image, the redirect and the prompt are not.
      EXPECT_EQ(want->Status == 2 && want->MimeMaj == "text", got->Streamed);
      // A streamed body is what the sink collected; otherwise it is in the returned capsule.
      const gemini::Capsule& body = got->Streamed ? parts : *got;
      EXPECT_EQ(want->Content, body.Content);
      EXPECT_EQ(want->Links, body.Links);
    }
  }
}

TEST(GeminiVisit, ResolvesLinksAgainstTheLinkBaseWhenGiven) {
  TlsLoopbackServer server(Replying("20 text/gemini\r\n=> #top Top\n=> ?again Again\n"),
                           Serving({MakeTestCert()}));
  gemini::TofuDigest store = gemini::MakeTofuDigest();
  gemini::Request req = Trusting(store);
  // The query is sent to the server but must not reach the links. A fragment reference keeps the
  // query of its base, so without link_base "#top" would become /vault?hunter2#top.
  req.link_base = "vault";
  auto got = gemini::Visit("localhost", server.Port(), "vault?hunter2", req);
  ASSERT_TRUE(got) << got.error().message;
  const std::string at = "gemini://localhost:" + server.Port();
  EXPECT_EQ((std::vector<std::string>{at + "/vault#top", at + "/vault?again"}), got->Links);
  EXPECT_EQ(std::vector<std::string>{at + "/vault?hunter2\r\n"}, server.Requests());
}

TEST(GeminiVisit, PinsOnFirstUseAndRefusesAChangedCertificate) {
  const TestCert first = MakeTestCert();
  const TestCert second = MakeTestCert();  // also valid for localhost, another key
  gemini::TofuDigest store = gemini::MakeTofuDigest();
  {
    TlsLoopbackServer server(Replying("20 text/plain\r\nok"), Serving({first}));
    // The first spelling makes the pin and the second must find it: keys are in lower case, so the
    // map holds one entry after both visits.
    for (const char* host : {"LocalHost", "localhost"}) {
      SCOPED_TRACE(host);
      auto got = gemini::Visit(host, server.Port(), "", Trusting(store));
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ("ok", got->Content);
      EXPECT_EQ((std::map<std::string, std::string>{{"localhost", first.fingerprint}}),
                store.Pins());
    }
  }
  // This server has another port, yet it is held to the same pin, as the port is no part of the
  // key.
  TlsLoopbackServer server(Replying("20 text/plain\r\nok"), Serving({second}));
  auto refused = gemini::Visit("localhost", server.Port(), "", Trusting(store));
  ASSERT_FALSE(refused);
  EXPECT_EQ(R"(No matching certificate was found for host "localhost")", refused.error().message);
  EXPECT_EQ(first.fingerprint, store.Pins().at("localhost"));
  // Refused before anything was asked. The server records the connection once it sees the close.
  for (int i = 0; i < 200 && server.Seen().empty(); ++i) std::this_thread::sleep_for(milliseconds(10));
  // The wait above ends after 200 times 10 milliseconds, two seconds, at the latest, so the list
  // may still be empty here and must be checked before its first entry is read.
  ASSERT_EQ(1u, server.Seen().size());
  EXPECT_EQ("", server.Seen()[0].request);

  // Purge returns an error or nothing, so false means success. With the pin gone the next visit is
  // a first use again and pins the second certificate.
  ASSERT_FALSE(store.Purge("localhost"));
  auto again = gemini::Visit("localhost", server.Port(), "", Trusting(store));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(second.fingerprint, store.Pins().at("localhost"));
}

TEST(GeminiVisit, RefusesCertificatesThatCannotBePinned) {
  using std::chrono::hours;
  const TestCert ca = MakeTestCert({.common_name = "Test CA", .alt_names = ""});
  // Validity began 48 hours ago and lasted 24, so it ended a day ago; the next certificate starts
  // a day from now. Such margins keep the result independent of how long the test runs.
  const TestCert expired = MakeTestCert({.valid_from = hours(-48), .valid_for = hours(24)});
  const TestCert future = MakeTestCert({.valid_from = hours(24), .valid_for = hours(24)});
  const TestCert other = MakeTestCert({.common_name = "other.example", .alt_names = "DNS:other.example"});
  const TestCert leaf = MakeTestCert({.issuer = &ca});
  const TestCert valid = MakeTestCert();
  struct Case {
    std::string name;
    std::vector<TestCert> chain;
    std::string want_error;
    std::string want_pin;
  };
  const Case cases[] = {
      {"expired", {expired}, "Cert [1] is expired", ""},
      {"not yet valid", {future}, "Cert [1] is not valid yet", ""},
      {"wrong host", {other}, "Cert [1] hostname does not match", ""},
      {"leaf and its issuer", {leaf, ca}, "", leaf.fingerprint},
      // The server proved the key of its first certificate only: what follows is never pinned.
      {"expired, then valid", {expired, valid}, "Cert [1] is expired", ""},
      {"expired, then its issuer", {expired, ca}, "Cert [1] is expired", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsLoopbackServer server(Replying("20 text/plain\r\nok"), Serving(c.chain));
    // A new store makes every case a first use. A pin left by an earlier case would send the chain
    // through Match, which reports other errors.
    gemini::TofuDigest store = gemini::MakeTofuDigest();
    auto got = gemini::Visit("localhost", server.Port(), "", Trusting(store));
    EXPECT_EQ(c.want_error, got ? "" : got.error().message);
    // A refused certificate must leave no pin behind. Exists is asked first because at() throws
    // for a missing key.
    EXPECT_EQ(c.want_pin, store.Exists("localhost") ? store.Pins().at("localhost") : "");
  }
}

TEST(GeminiVisit, OffersTheClientCertificateWhenAsked) {
  TlsServerOptions o = Serving({MakeTestCert()});
  // The server asks for a certificate in the handshake but goes on without one, so the first visit
  // still gets its reply.
  o.ask_client_cert = true;
  // The server wants a certificate, and says so when it gets none.
  TlsLoopbackServer server(Replying("60 Certificate wanted\r\n"), o);
  gemini::TofuDigest store = gemini::MakeTofuDigest();
  auto got = gemini::Visit("localhost", server.Port(), "", Trusting(store));
  ASSERT_FALSE(got);
  EXPECT_EQ("[6] Client Certificate Required", got.error().message);
  ASSERT_EQ(1u, server.Seen().size());
  EXPECT_EQ("", server.Seen()[0].client_cert);

  sktest::TempDir dir;
  const TestCert mine = MakeTestCert({.common_name = "me", .alt_names = ""});
  sktest::WriteFile(dir.Join("c.pem"), mine.cert_pem);
  sktest::WriteFile(dir.Join("k.pem"), mine.key_pem);
  ASSERT_FALSE(store.LoadCertificate(dir.Join("c.pem"), dir.Join("k.pem")));
  (void)gemini::Visit("localhost", server.Port(), "", Trusting(store));
  // The server answers 60 whatever it is shown, so the result of the second visit says nothing and
  // is ignored. What counts is the fingerprint the server saw.
  ASSERT_EQ(2u, server.Seen().size());
  EXPECT_EQ(mine.fingerprint, server.Seen()[1].client_cert);
}

TEST(GeminiVisit, HostileServersEndInClearErrors) {
  // One certificate for every server: the pin made by the first must let the others through.
  const TestCert cert = MakeTestCert();
  gemini::TofuDigest store = gemini::MakeTofuDigest();
  gemini::Request req = Trusting(store);
  // Each limit is there for one server below: 300 milliseconds of silence, fewer than 100 bytes in
  // a window of one second, and more than 1 MiB in total.
  req.limits.read.idle = milliseconds(300);
  req.limits.read.window = milliseconds(1000);
  req.limits.read.window_floor = 100;
  req.limits.read.max_bytes = 1 << 20;
  {
    sktest::LoopbackServer plain(Replying("20 text/gemini\r\nnot TLS"),
                                 sktest::LoopbackOptions{.request_end = ""});
    auto got = gemini::Visit("127.0.0.1", plain.Port(), "", req);
    ASSERT_FALSE(got);
    EXPECT_EQ("TLS Dial Error: wrong version number", got.error().message);
  }
  {
    auto got = gemini::Visit("127.0.0.1", sktest::ClosedPort(), "", req);
    ASSERT_FALSE(got);
    // The system words this error, so the expected text is taken from strerror rather than written
    // out.
    EXPECT_EQ("TLS Dial Error: " + std::string(std::strerror(ECONNREFUSED)), got.error().message);
  }
  {
    // The first server here that completes a handshake, and so the one whose visit pins the
    // certificate for 127.0.0.1.
    TlsServerOptions o = Serving({cert});
    o.hold_open = true;
    TlsLoopbackServer silent(Replying(""), o);
    auto got = gemini::Visit("127.0.0.1", silent.Port(), "", req);
    ASSERT_FALSE(got);
    EXPECT_EQ("The server sent nothing for 300 milliseconds", got.error().message);
  }
  {
    TlsServerOptions o = Serving({cert});
    o.endless = true;
    TlsLoopbackServer endless(Replying("20 text/plain\r\n" + std::string(8192, 'x')), o);
    auto got = gemini::Visit("127.0.0.1", endless.Port(), "", req);
    ASSERT_FALSE(got);
    EXPECT_EQ("The reply is larger than 1 MiB", got.error().message);
  }
  {
    TlsServerOptions o = Serving({cert});
    // One byte every 50 milliseconds never reaches the idle limit of 300, but makes about 20 bytes
    // in a second, under the floor of 100. The reply has 115 bytes and would need over five
    // seconds, so the window closes well before it ends.
    o.chunk_size = 1;
    o.chunk_pause = milliseconds(50);
    TlsLoopbackServer trickle(Replying("20 text/plain\r\n" + std::string(100, 'x')), o);
    auto got = gemini::Visit("127.0.0.1", trickle.Port(), "", req);
    ASSERT_FALSE(got);
    EXPECT_EQ("The server is too slow: less than 100 bytes in 1 second", got.error().message);
  }
  {
    TlsServerOptions o = Serving({cert});
    // The connection ends without a TLS closing message and without any data. The visitor gets the
    // format error of an empty reply, not a TLS error.
    o.skip_close_notify = true;
    TlsLoopbackServer empty(Replying(""), o);
    auto got = gemini::Visit("127.0.0.1", empty.Port(), "", req);
    ASSERT_FALSE(got);
    EXPECT_EQ("Invalid response format from server", got.error().message);
  }
  {
    // The protocol allows 1024 bytes of meta; a longer one is neither cut nor refused but shown in
    // full.
    const std::string meta(2000, 'm');
    TlsLoopbackServer longmeta(Replying("51 " + meta + "\r\n"), Serving({cert}));
    auto got = gemini::Visit("127.0.0.1", longmeta.Port(), "", req);
    ASSERT_FALSE(got);
    EXPECT_EQ("[5] Permanent Failure. " + meta, got.error().message);
  }
}

TEST(GeminiVisit, AStopEndsItWithItsOwnText) {
  gemini::TofuDigest store = gemini::MakeTofuDigest();
  gemini::Request req = Trusting(store);
  net::Stop stop;
  req.limits.read.stop = &stop;
  {
    sktest::LoopbackListener listener;  // never answers the hello
    // Visit blocks this thread, so the stop has to be arranged before it is called. In this block
    // it arrives during the handshake, in the next one while the reply is awaited.
    sktest::StopLater later([&] { stop.Request(); });
    auto got = gemini::Visit("127.0.0.1", listener.Port(), "", req);
    // The time is taken as soon as Visit returns, before the result is looked at, so that it
    // measures only how long the stop took to work.
    EXPECT_LT(later.Latency(std::chrono::steady_clock::now()), milliseconds(50));
    ASSERT_FALSE(got);
    EXPECT_EQ(net::kStoppedText, got.error().message);  // no "TLS Dial Error" before it
  }
  {
    TlsServerOptions o = Serving({MakeTestCert()});
    o.hold_open = true;
    TlsLoopbackServer silent(Replying(""), o);
    // A fresh Stop, since the first has already been requested. The request holds only a pointer,
    // so the Stop must live until Visit returns.
    net::Stop reply_stop;
    req.limits.read.stop = &reply_stop;
    sktest::StopLater later([&] { reply_stop.Request(); });
    auto got = gemini::Visit("127.0.0.1", silent.Port(), "", req);
    EXPECT_LT(later.Latency(std::chrono::steady_clock::now()), milliseconds(50));
    ASSERT_FALSE(got);
    EXPECT_EQ(net::kStoppedText, got.error().message);
  }
}

TEST(GeminiFetch, GivesTheBodyForSaving) {
  // The length keeps the zero byte in the string: ten bytes up to the line end, two binary ones
  // and the seven of " binary" make 19.
  const std::string pdf("%PDF-1.4\r\n\0\xFF binary", 19);
  TlsLoopbackServer server(Replying("20 application/pdf\r\n" + pdf), Serving({MakeTestCert()}));
  gemini::TofuDigest store = gemini::MakeTofuDigest();
  auto got = gemini::Fetch("localhost", server.Port(), "files/doc.pdf", Trusting(store));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(pdf, got.value());
  // An empty host or an empty port is refused, while an empty resource is accepted, as other tests
  // here show.
  EXPECT_FALSE(gemini::Fetch("", server.Port(), "", Trusting(store)));
  auto incomplete = gemini::Visit("localhost", "", "", Trusting(store));
  ASSERT_FALSE(incomplete);
  EXPECT_EQ("Incomplete request url", incomplete.error().message);
}

}  // namespace

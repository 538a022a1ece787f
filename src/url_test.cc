/*
 * Checks how one address text becomes either a Url record or an error message. The tables of good
 * addresses run through ExpectCases into ExpectUrl, which compares the seven fields and then
 * parses the record's own Full to see that it leads back to the same record. Refused texts run
 * through ExpectError, which compares the whole message. A few tests call MakeUrl themselves where
 * only the path matters. What a local path or a scheme-less text turns into depends on the
 * UrlContext passed in, usually kContext, so expected values and context have to change together.
 */
#include "url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/text.h"

using namespace std::literals;

namespace {

// Filled by position: default scheme, home, working directory. The tables spell out results built
// from these values, such as "~/notes/list.txt" giving /home/user/notes/list.txt and
// "./docs/../img" giving /srv/site/img.
const UrlContext kContext{"gopher", "/home/user", "/srv/site"};

// The seven fields of an expected record; "" for an empty field.
struct Want {
  // Tables fill this by position, and the order is not that of Url: mime and download come before
  // full. The fields are views, so text built at run time has to live until ExpectUrl returns;
  // string literals live for the whole run.
  std::string_view scheme, host, port, resource, mime;
  bool download;
  std::string_view full;
};

struct Case {
  std::string_view in;
  Want want;
};

// A failed ASSERT leaves only this function, not the calling test, so ExpectCases goes on with the
// next row and one run reports every bad row.
void ExpectUrl(std::string_view in, const UrlContext& ctx, const Want& want) {
  // All rows share the lines below, so a failure there would not tell which address it belongs to.
  // The trace adds the input to each message.
  SCOPED_TRACE(base::Quote(in));
  base::Result<Url> got = MakeUrl(in, ctx);
  // Must stop here on an error, because the lines below read the record through got. The streamed
  // message is evaluated only when the assertion fails, so error() is not called on a good result.
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(want.scheme, got->Scheme);
  EXPECT_EQ(want.host, got->Host);
  EXPECT_EQ(want.port, got->Port);
  EXPECT_EQ(want.resource, got->Resource);
  EXPECT_EQ(want.mime, got->Mime);
  EXPECT_EQ(want.download, got->DownloadOnly);
  EXPECT_EQ(want.full, got->Full);
  // The full address is what reloads, bookmarks and the header start from: it must lead back
  // to the same record. (A default scheme in capitals is the one thing that does not.)
  if (got->Scheme != base::AsciiLower(got->Scheme)) return;
  base::Result<Url> again = MakeUrl(got->Full, ctx);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(got->Scheme, again->Scheme);
  EXPECT_EQ(got->Host, again->Host);
  EXPECT_EQ(got->Port, again->Port);
  EXPECT_EQ(got->Resource, again->Resource);
  EXPECT_EQ(got->Mime, again->Mime);
  EXPECT_EQ(got->Full, again->Full);
}

void ExpectCases(const UrlContext& ctx, std::initializer_list<Case> cases) {
  for (const Case& c : cases) ExpectUrl(c.in, ctx, c.want);
}

// The whole message is compared, not a part of it, since visitAddress passes it on to Fail as it
// is.
void ExpectError(std::string_view in, const UrlContext& ctx, std::string_view message) {
  SCOPED_TRACE(base::Quote(in));
  base::Result<Url> got = MakeUrl(in, ctx);
  // If a text that should be refused is accepted, the output shows the address it was taken for.
  // The assertion also guards the error() call below.
  ASSERT_FALSE(got) << got->Full;
  EXPECT_EQ(message, got.error().message);
}

// Which message applies depends on the form of the text. The path message belongs to a relative
// local path with no working directory, the finger message to a finger address without a usable
// host. Everything else, including a bad file: address, gets the url message; ports have a message
// of their own.
constexpr std::string_view kBadUrl = "Invalid url, unable to parse";
constexpr std::string_view kBadPath = "Invalid path, unable to parse";
constexpr std::string_view kBadFinger = "Invalid finger address";

// In a gopher path the first character is the item type if it is a known one: "/0/notes.txt" is
// type 0 with selector "/notes.txt". In "/docs/readme" the "d" is no type, so all of "docs/readme"
// is the selector, the type is 1, and Full must insert it: "/1docs/readme". Type 7 with a tab in
// the selector already carries its query and becomes type 1, so handleGopher fetches it instead of
// calling search.
TEST(MakeUrl, WorkedExamples) {
  ExpectCases(
      kContext,
      {
          {"gopher://host.example",
           {"gopher", "host.example", "70", "", "1", false, "gopher://host.example:70/1"}},
          {"gopher://host.example/1/phlog",
           {"gopher", "host.example", "70", "/phlog", "1", false,
            "gopher://host.example:70/1/phlog"}},
          {"gopher://host.example:71/0/notes.txt",
           {"gopher", "host.example", "71", "/notes.txt", "0", false,
            "gopher://host.example:71/0/notes.txt"}},
          {"gopher://host.example/0",
           {"gopher", "host.example", "70", "", "1", false, "gopher://host.example:70/1"}},
          {"gopher://host.example/docs/readme",
           {"gopher", "host.example", "70", "docs/readme", "1", false,
            "gopher://host.example:70/1docs/readme"}},
          {"gopher://host.example/9/files/a.zip",
           {"gopher", "host.example", "70", "/files/a.zip", "9", true,
            "gopher://host.example:70/9/files/a.zip"}},
          {"gopher://host.example/I/pics/cat.jpg",
           {"gopher", "host.example", "70", "/pics/cat.jpg", "I", false,
            "gopher://host.example:70/I/pics/cat.jpg"}},
          {"gopher://host.example/7/find",
           {"gopher", "host.example", "70", "/find", "7", false,
            "gopher://host.example:70/7/find"}},
          {"gopher://host.example/7/find\tcats",
           {"gopher", "host.example", "70", "/find\tcats", "1", false,
            "gopher://host.example:70/1/find\tcats"}},
          {"host.example/0/about.txt",
           {"gopher", "host.example", "70", "/about.txt", "0", false,
            "gopher://host.example:70/0/about.txt"}},
          {"gemini://host.example",
           {"gemini", "host.example", "1965", "", "", false, "gemini://host.example:1965/"}},
          {"gemini://host.example/index.gmi",
           {"gemini", "host.example", "1965", "index.gmi", "", false,
            "gemini://host.example:1965/index.gmi"}},
          {"gemini://host.example:300/1/x",
           {"gemini", "host.example", "300", "1/x", "", false, "gemini://host.example:300/1/x"}},
          {"https://host.example/path/page.html?x=1",
           {"https", "host.example", "443", "path/page.html?x=1", "", false,
            "https://host.example:443/path/page.html?x=1"}},
          {"telnet://bbs.host.example",
           {"telnet", "bbs.host.example", "23", "", "", false, "telnet://bbs.host.example:23/"}},
          {"ftp://host.example/pub",
           {"ftp", "host.example", "", "pub", "", false, "ftp://host.example:/pub"}},
          {"finger://user@box", {"finger", "box", "79", "user", "", false, "finger://user@box:79"}},
          {"finger://host.example:179",
           {"finger", "host.example", "179", "", "", false, "finger://host.example:179"}},
          {"~/notes/list.txt",
           {"local", "", "", "/home/user/notes/list.txt", "", false,
            "local:///home/user/notes/list.txt"}},
          {"local://~/notes",
           {"local", "", "", "/home/user/notes", "", false, "local:///home/user/notes"}},
          {"./docs/../img", {"local", "", "", "/srv/site/img", "", false, "local:///srv/site/img"}},
      });
  // With nothing after the prefix there is no host, and the finger message is used instead of the
  // general one.
  ExpectError("finger://", kContext, kBadFinger);
  ExpectError("", kContext, kBadUrl);
}

// The user ends at the first "@", the host at the next "@" or ":", and the port at the separator
// after that; the rest is dropped. So "u@h:80:1@z" gives user u, host h and port 80. A bare ":"
// after the host leaves Port empty here, while telnet falls back to 23.
TEST(MakeUrl, FingerFormSplitsAtTheFirstSeparators) {
  ExpectCases(
      kContext,
      {
          {"finger://x", {"finger", "x", "79", "", "", false, "finger://x:79"}},
          {"finger://a@b@c", {"finger", "b", "79", "a", "", false, "finger://a@b:79"}},
          {"finger://h:79:80", {"finger", "h", "79", "", "", false, "finger://h:79"}},
          {"finger://u@h:80:1@z", {"finger", "h", "80", "u", "", false, "finger://u@h:80"}},
          {"finger://h:", {"finger", "h", "", "", "", false, "finger://h:"}},
          // An empty user name is no user name: no "@" in the full address.
          {"finger://@h", {"finger", "h", "79", "", "", false, "finger://h:79"}},
          // A scheme is a scheme in any case.
          {"FINGER://user@box", {"finger", "box", "79", "user", "", false, "finger://user@box:79"}},
      });
  // The host must be one: none, or one with a byte no host name has, is no finger address.
  for (std::string_view in :
       {"finger://u@", "finger://h\nx", "finger://a;b/u", "finger:///u", "finger://[::1",
        "finger://[x]/u", "finger://h]:79", "finger://u@b\xc3\xbc" "cher.example"}) {
    // The literal with the bytes C3 BC is split before "cher" because "c" is a hex digit and would
    // otherwise be read as part of the \xbc escape.
    ExpectError(in, kContext, kBadFinger);
  }
}

TEST(MakeUrl, FingerUserMayStandInThePath) {
  ExpectCases(
      kContext,
      {
          {"finger://host/user",
           {"finger", "host", "79", "user", "", false, "finger://user@host:79"}},
          {"finger://host:21079/root",
           {"finger", "host", "21079", "root", "", false, "finger://root@host:21079"}},
          {"finger://user@host/",
           {"finger", "host", "79", "user", "", false, "finger://user@host:79"}},
          {"finger://host/user/",
           {"finger", "host", "79", "user", "", false, "finger://user@host:79"}},
          {"finger://host/", {"finger", "host", "79", "", "", false, "finger://host:79"}},
          {"finger://@host/u", {"finger", "host", "79", "u", "", false, "finger://u@host:79"}},
          // A user before the "@" wins over the path.
          {"finger://user@host/other",
           {"finger", "host", "79", "user", "", false, "finger://user@host:79"}},
          // Only one trailing "/" goes; a user that would not read back before an "@" stays in
          // the path of the full address.
          {"finger://host/u//", {"finger", "host", "79", "u/", "", false, "finger://host:79/u//"}},
          {"finger://host/a/b", {"finger", "host", "79", "a/b", "", false, "finger://host:79/a/b"}},
          {"finger://host/jo@remote.example",
           {"finger", "host", "79", "jo@remote.example", "", false,
            "finger://host:79/jo@remote.example"}},
          {"finger://[::1]/root",
           {"finger", "::1", "79", "root", "", false, "finger://root@[::1]:79"}},
          {"finger://u@[::1]:7979",
           {"finger", "::1", "7979", "u", "", false, "finger://u@[::1]:7979"}},
      });
}

TEST(MakeUrl, LocalFormExpandsOnlyALeadingTilde) {
  ExpectCases(
      kContext,
      {
          {"~", {"local", "", "", "/home/user", "", false, "local:///home/user"}},
          {"~/", {"local", "", "", "/home/user", "", false, "local:///home/user"}},
          {"local://~/notes",
           {"local", "", "", "/home/user/notes", "", false, "local:///home/user/notes"}},
          // Anywhere else a "~" is part of a name: a backup file opens itself.
          {"/tmp/backup~", {"local", "", "", "/tmp/backup~", "", false, "local:///tmp/backup~"}},
          {"/tmp/a~b~c", {"local", "", "", "/tmp/a~b~c", "", false, "local:///tmp/a~b~c"}},
          {"~/a~", {"local", "", "", "/home/user/a~", "", false, "local:///home/user/a~"}},
          {"~other/x",
           {"local", "", "", "/srv/site/~other/x", "", false, "local:///srv/site/~other/x"}},
          {"./~", {"local", "", "", "/srv/site/~", "", false, "local:///srv/site/~"}},
      });
  // So the full address of a page whose path holds "~" leads back to the same path.
  for (std::string_view in : {"~/a~b", "/tmp/a~b~c", "./~"}) {
    SCOPED_TRACE(in);
    auto once = MakeUrl(in, kContext);
    ASSERT_TRUE(once);
    auto again = MakeUrl(once->Full, kContext);
    ASSERT_TRUE(again);
    EXPECT_EQ(once->Resource, again->Resource);
  }
  // Without a home directory the leading "~" simply disappears.
  const UrlContext no_home{"gopher", "", "/srv/site"};
  // "~/x" loses its "~" and leaves "/x", which is already absolute, so the working directory is
  // not put in front. "~x" keeps its "~" and is relative.
  ExpectCases(no_home,
              {
                  {"~/x", {"local", "", "", "/x", "", false, "local:///x"}},
                  {"~x", {"local", "", "", "/srv/site/~x", "", false, "local:///srv/site/~x"}},
                  {"/a~b~c", {"local", "", "", "/a~b~c", "", false, "local:///a~b~c"}},
              });
}

// Text that starts with "/", "." or "~" is a local path without any prefix, so ".host.example" is
// a hidden file and not a host for the default scheme.
TEST(MakeUrl, LocalFormPrefixAndRelativePaths) {
  // Going up stops at the root: "../../../.." from /srv/site has more steps than there are
  // directories and ends at "/".
  ExpectCases(
      kContext,
      {
          {"/etc/hosts", {"local", "", "", "/etc/hosts", "", false, "local:///etc/hosts"}},
          {"local:///etc/hosts", {"local", "", "", "/etc/hosts", "", false, "local:///etc/hosts"}},
          {"local://x", {"local", "", "", "/srv/site/x", "", false, "local:///srv/site/x"}},
          // The bare prefix is kept and names the entry "local:" in the working directory.
          {"local://",
           {"local", "", "", "/srv/site/local:", "", false, "local:///srv/site/local:"}},
          {".host.example",
           {"local", "", "", "/srv/site/.host.example", "", false,
            "local:///srv/site/.host.example"}},
          {".", {"local", "", "", "/srv/site", "", false, "local:///srv/site"}},
          {"..", {"local", "", "", "/srv", "", false, "local:///srv"}},
          {"../../../..", {"local", "", "", "/", "", false, "local:///"}},
          // Never matched against the pattern, so a line feed is just a byte.
          {"/a\nb", {"local", "", "", "/a\nb", "", false, "local:///a\nb"}},
      });
}

// Cleaning works on the text alone, so the paths need not exist and links are not followed. In
// "/a/b/../../c/./d/../e" the two ".." remove b and a, "." is dropped, the last ".." removes d,
// and "/c/e" is left. Only a part that is exactly "." or ".." is special; "..." and "..b" are
// ordinary names.
TEST(MakeUrl, LocalPathsAreCleanedLexically) {
  struct Clean {
    std::string_view in, path;
  };
  const Clean cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"//a//b//", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a"},
      {"/a/..", "/"},
      {"/a/b/../../..", "/"},
      {"/a/b/../../c/./d/../e", "/c/e"},
      {"/...", "/..."},
      {"/a/..b/.c/b..", "/a/..b/.c/b.."},
      {"./docs//", "/srv/site/docs"},
  };
  for (const Clean& c : cases) {
    SCOPED_TRACE(c.in);
    base::Result<Url> got = MakeUrl(c.in, kContext);
    // Here the assertion stands in the test body itself, so the first address that fails to parse
    // ends the whole test, unlike a row in ExpectCases.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(c.path, got->Resource);
    EXPECT_EQ("local://"s + std::string(c.path), got->Full);
  }
}

TEST(MakeUrl, RelativePathWithoutWorkingDirectoryFails) {
  const UrlContext no_cwd{"gopher", "/home/user", std::nullopt};
  for (std::string_view in : {"./x", ".", "..", "local://", "local://x"}) {
    ExpectError(in, no_cwd, kBadPath);
  }
  // An absolute path never needs the working directory, also when "~" made it absolute.
  ExpectCases(no_cwd,
              {
                  {"/etc/hosts", {"local", "", "", "/etc/hosts", "", false, "local:///etc/hosts"}},
                  {"~/x", {"local", "", "", "/home/user/x", "", false, "local:///home/user/x"}},
              });
  ExpectError("~x", no_cwd, kBadPath);  // a relative name, not the home directory
  // With neither directory known, "~/x" still works because dropping the "~" leaves an absolute
  // path.
  const UrlContext nothing{"gopher", "", std::nullopt};
  ExpectError("~x", nothing, kBadPath);
  ExpectUrl("~/x", nothing, {"local", "", "", "/x", "", false, "local:///x"});
}

// An empty selector or a lone "/" asks for the server's top menu, so the typed item type gives way
// to 1. Without this, "/9" would be marked download-only and saved instead of shown. In "//" the
// first slash ends the host and the second is the selector.
TEST(MakeUrl, GopherEmptySelectorIsAMenu) {
  ExpectCases(
      kContext,
      {
          {"gopher://host.example/",
           {"gopher", "host.example", "70", "", "1", false, "gopher://host.example:70/1"}},
          {"gopher://host.example/9",
           {"gopher", "host.example", "70", "", "1", false, "gopher://host.example:70/1"}},
          {"gopher://host.example/1/",
           {"gopher", "host.example", "70", "/", "1", false, "gopher://host.example:70/1/"}},
          {"gopher://host.example/0/",
           {"gopher", "host.example", "70", "/", "1", false, "gopher://host.example:70/1/"}},
          {"gopher://host.example//",
           {"gopher", "host.example", "70", "/", "1", false, "gopher://host.example:70/1/"}},
          {"gopher://h/7\tq", {"gopher", "h", "70", "\tq", "1", false, "gopher://h:70/1\tq"}},
      });
}

// The type set is case-sensitive: "g" and "s" are types, while "G" and "S" begin a selector.
TEST(MakeUrl, GopherTypesAndDownloadOnly) {
  struct Type {
    char type;
    bool download;
  };
  const Type types[] = {{'0', false}, {'1', false}, {'3', true}, {'4', true},  {'5', true},
                        {'6', true},  {'7', false}, {'9', true}, {'g', false}, {'I', false},
                        {'h', false}, {'i', true},  {'s', true}, {'p', true}};
  for (const Type& t : types) {
    // The s suffix makes the literal a std::string. Adding a char to a plain literal would move a
    // pointer instead of appending the character.
    std::string in = "gopher://h/"s + t.type + "/x";
    std::string mime(1, t.type);
    // The joined text for full is a temporary that lives until the end of this statement, long
    // enough for the view in Want.
    ExpectUrl(in, kContext,
              {"gopher", "h", "70", "/x", mime, t.download, "gopher://h:70/" + mime + "/x"});
  }
  // A character outside the type set is the start of the selector.
  for (char other : {'d', '+', 'G', '8', 'T', 'S', '2'}) {
    // "/d/x" has no type, so the selector is "d/x" without a leading slash, and Full becomes
    // "/1d/x".
    std::string in = "gopher://host.example/"s + other + "/x";
    std::string resource = other + "/x"s;
    ExpectUrl(in, kContext,
              {"gopher", "host.example", "70", resource, "1", false,
               "gopher://host.example:70/1" + resource});
  }
}

TEST(MakeUrl, GeneralFormGroupEdges) {
  ExpectCases(kContext,
              {
                  {"a://b://c", {"a", "b", "", "/c", "", false, "a://b://c"}},
                  {"-_x", {"gopher", "-_x", "70", "", "1", false, "gopher://-_x:70/1"}},
                  {"HTTPS://H", {"https", "H", "443", "", "", false, "https://H:443/"}},
                  {"http://h", {"http", "h", "80", "", "", false, "http://h:80/"}},
                  // A query or a fragment may follow the host directly.
                  {"gemini://h?q", {"gemini", "h", "1965", "?q", "", false, "gemini://h:1965/?q"}},
                  {"https://h#top", {"https", "h", "443", "#top", "", false, "https://h:443/#top"}},
              });
}

TEST(MakeUrl, HostThatDoesNotFitIsRefused) {
  // Never read again with the scheme word as the host and the rest as the selector.
  for (std::string_view in :
       {"gopher:///x", "gopher://[x", "gemini://user@127.0.0.1/", "gopher://bücher.example",
        "gemini://h;x/", "gopher://h%2F/", "gemini://[::1", "gemini://[zz]/", "gemini://[1.2.3.4]/",
        "gemini://[fe80::1%25eth0]/", "gemini:///", "http://", "user@box", "h;x",
        // A scheme with a handler needs its "//".
        "gopher:x", "http:host.example", "telnet:host"}) {
    ExpectError(in, kContext, kBadUrl);
  }
}

// Full needs the brackets, since in "::1:70" nothing would tell the port from the last group. The
// canonical form is lower case with the longest run of zero groups shortened: in
// 2001:DB8:0:0:0:0:0:A five zero groups become "::", giving 2001:db8::a.
TEST(MakeUrl, Ipv6LiteralsInBrackets) {
  ExpectCases(
      kContext,
      {
          {"gemini://[::1]:1965/",
           {"gemini", "::1", "1965", "", "", false, "gemini://[::1]:1965/"}},
          {"gopher://[::1]:70/1/",
           {"gopher", "::1", "70", "/", "1", false, "gopher://[::1]:70/1/"}},
          {"[::1]", {"gopher", "::1", "70", "", "1", false, "gopher://[::1]:70/1"}},
          // One canonical form, so that every spelling names one host and one pin.
          {"gopher://[0:0:0::1]/0/a.txt",
           {"gopher", "::1", "70", "/a.txt", "0", false, "gopher://[::1]:70/0/a.txt"}},
          {"GEMINI://[2001:DB8:0:0:0:0:0:A]/x",
           {"gemini", "2001:db8::a", "1965", "x", "", false, "gemini://[2001:db8::a]:1965/x"}},
          {"http://[::ffff:127.0.0.1]:8080/p",
           {"http", "::ffff:127.0.0.1", "8080", "p", "", false,
            "http://[::ffff:127.0.0.1]:8080/p"}},
          {"telnet://[::1]", {"telnet", "::1", "23", "", "", false, "telnet://[::1]:23/"}},
      });
}

TEST(MakeUrl, SchemesWithoutAHandlerKeepTheirName) {
  // "localhost:7070/1/" is a host because digits follow the colon and then end at a slash or the
  // end of the text. "host:70abc" fails that test, so "host" is taken as a scheme. The range is
  // not part of the choice: "localhost:99999/1/" is still a host, with a bad port.
  ExpectCases(
      kContext,
      {
          {"mailto:someone@host.example",
           {"mailto", "", "", "someone@host.example", "", false, "mailto:someone@host.example"}},
          {"news:comp.lang.c", {"news", "", "", "comp.lang.c", "", false, "news:comp.lang.c"}},
          {"DATA:text/plain,hi",
           {"data", "", "", "text/plain,hi", "", false, "data:text/plain,hi"}},
          {"about:blank", {"about", "", "", "blank", "", false, "about:blank"}},
          {"svn+ssh://h/x", {"svn+ssh", "h", "", "x", "", false, "svn+ssh://h:/x"}},
          {"ftp://user@h/", {"ftp", "", "", "user@h/", "", false, "ftp://user@h/"}},
          {"ftp://h:99999/", {"ftp", "", "", "h:99999/", "", false, "ftp://h:99999/"}},
          // A word and ":" are a host and its port only when a port number follows.
          {"host:70abc", {"host", "", "", "70abc", "", false, "host:70abc"}},
          {"host:70:80/1", {"host", "", "", "70:80/1", "", false, "host:70:80/1"}},
          {"host:/", {"host", "", "", "/", "", false, "host:/"}},
          {"localhost:7070/1/",
           {"gopher", "localhost", "7070", "/", "1", false, "gopher://localhost:7070/1/"}},
          {"localhost:7070",
           {"gopher", "localhost", "7070", "", "1", false, "gopher://localhost:7070/1"}},
          {"127.0.0.1:70/0/x",
           {"gopher", "127.0.0.1", "70", "/x", "0", false, "gopher://127.0.0.1:70/0/x"}},
      });
}

// Escapes are decoded, so "%7e" ends as "~" and stays a plain character of the name, not the home
// directory. The scheme becomes local, so handlers and Full know only one kind of local address.
TEST(MakeUrl, FileAddressesAreLocalPaths) {
  ExpectCases(
      kContext,
      {
          {"file:///etc/hostname",
           {"local", "", "", "/etc/hostname", "", false, "local:///etc/hostname"}},
          {"FILE://localhost/etc/hosts",
           {"local", "", "", "/etc/hosts", "", false, "local:///etc/hosts"}},
          {"file:/etc/hosts", {"local", "", "", "/etc/hosts", "", false, "local:///etc/hosts"}},
          {"file:///tmp/my%20notes/../a%7e",
           {"local", "", "", "/tmp/a~", "", false, "local:///tmp/a~"}},
          {"file:///", {"local", "", "", "/", "", false, "local:///"}},
          // Not an escape: kept as it stands.
          {"file:///a%2/b%zz", {"local", "", "", "/a%2/b%zz", "", false, "local:///a%2/b%zz"}},
      });
  // Another machine's files, a relative path and a NUL are not local paths.
  for (std::string_view in : {"file://other.example/etc/passwd", "file://", "file:etc/passwd",
                              "file://localhost", "file:///etc%00/passwd"}) {
    // The host may be empty or localhost, and the path must be absolute. A decoded NUL would end
    // the name early in system calls that take C strings, so "/etc%00/passwd" would open "/etc".
    ExpectError(in, kContext, kBadUrl);
  }
}

// The port is everything up to the next slash and must be a number as a whole. Reading only the
// leading digits would accept "23;id" as 23, and a lenient number reader would take "+80".
TEST(MakeUrl, PortIsANumberFromOneTo65535) {
  const auto port_error = [](std::string_view port) {
    return "Invalid port " + base::Quote(port) + ": a port is a number from 1 to 65535";
  };
  struct Bad {
    std::string_view in, port;
  };
  const Bad cases[] = {
      {"telnet://127.0.0.1:99999", "99999"},
      {"telnet://127.0.0.1:-1", "-1"},
      {"telnet://127.0.0.1:23;id", "23;id"},
      // What follows a telnet host in place of its port is that port.
      {"telnet://127.0.0.1;id", ";id"},
      {"telnet://h@evil.example/", "@evil.example"},
      {"gopher://h:0/", "0"},
      {"GOPHER://Host.Example:abc", "abc"},
      {"gemini://h:abc", "abc"},
      {"http://h:+80/", "+80"},
      {"localhost:99999/1/", "99999"},
      {"finger://h:99999", "99999"},
      {"finger://h:-1/u", "-1"},
  };
  for (const Bad& c : cases) ExpectError(c.in, kContext, port_error(c.port));
  // Both ends of the range are accepted, next to 0 and 99999 refused above.
  ExpectCases(kContext,
              {
                  {"telnet://127.0.0.1:65535",
                   {"telnet", "127.0.0.1", "65535", "", "", false, "telnet://127.0.0.1:65535/"}},
                  {"gopher://h:1", {"gopher", "h", "1", "", "1", false, "gopher://h:1/1"}},
              });
}

// A typed port also goes into Full, so a reload or bookmark returns to the same server. An empty
// port after a telnet host counts as none typed and gives 23.
TEST(MakeUrl, TypedPortWinsOverDefault) {
  ExpectCases(kContext,
              {
                  {"gopher://h:7070", {"gopher", "h", "7070", "", "1", false, "gopher://h:7070/1"}},
                  {"http://h:8080/x", {"http", "h", "8080", "x", "", false, "http://h:8080/x"}},
                  {"https://h:8443", {"https", "h", "8443", "", "", false, "https://h:8443/"}},
                  {"gemini://h:1966/", {"gemini", "h", "1966", "", "", false, "gemini://h:1966/"}},
                  {"telnet://h:2323", {"telnet", "h", "2323", "", "", false, "telnet://h:2323/"}},
                  {"telnet://h:", {"telnet", "h", "23", "", "", false, "telnet://h:23/"}},
              });
}

// A line feed is refused at the start, in the middle and at the end, though a local path may hold
// one. Tab has to pass because it separates a gopher selector from its search words.
TEST(MakeUrl, LineFeedFailsButCarriageReturnAndTabPass) {
  // The last four texts hold no line feed; they fail because no valid host can be read at their
  // start.
  for (std::string_view in : {"gopher://host.example/1/a\nb", "gopher://host.example\n",
                              "\ngopher://host.example", "été", "[x", ":70", "@box"}) {
    ExpectError(in, kContext, kBadUrl);
  }
  ExpectCases(kContext, {
                            {"gopher://host.example/1/a\rb\tc",
                             {"gopher", "host.example", "70", "/a\rb\tc", "1", false,
                              "gopher://host.example:70/1/a\rb\tc"}},
                        });
}

// The resource is handled as bytes, not as UTF-8, so invalid sequences such as FF FE or a cut-off
// C3 come through unchanged. The sv suffix keeps the full length of the literals with a NUL;
// converted from a plain char pointer, they would end at "a".
TEST(MakeUrl, AnyByteButLineFeedIsPartOfTheResource) {
  ExpectCases(kContext,
              {
                  {"gopher://h/1/\xff\xfe",
                   {"gopher", "h", "70", "/\xff\xfe", "1", false, "gopher://h:70/1/\xff\xfe"}},
                  {"gopher://h/1/a\0b"sv,
                   {"gopher", "h", "70", "/a\0b"sv, "1", false, "gopher://h:70/1/a\0b"sv}},
                  {"gemini://h/\xc3(",
                   {"gemini", "h", "1965", "\xc3(", "", false, "gemini://h:1965/\xc3("}},
              });
}

// AddressContext passes the defaultscheme option on as it is set, and it is compared in that
// spelling, whereas a typed scheme is lower-cased first.
TEST(MakeUrl, DefaultSchemeIsUsedUnchanged) {
  const UrlContext gemini{"gemini", "/home/user", "/srv/site"};
  ExpectUrl("host.example/index.gmi", gemini,
            {"gemini", "host.example", "1965", "index.gmi", "", false,
             "gemini://host.example:1965/index.gmi"});
  // Not lower-cased, so neither the gopher rules nor its default port apply.
  const UrlContext upper{"GOPHER", "/home/user", "/srv/site"};
  // As "GOPHER" is not matched as gopher, "1/x" is not split into type and selector, and Port and
  // Mime stay empty. ExpectUrl leaves out the second parse here, since the scheme in Full would
  // then count as typed and come back in lower case.
  ExpectUrl("h/1/x", upper, {"GOPHER", "h", "", "1/x", "", false, "GOPHER://h:/1/x"});
  // A typed scheme ignores the default.
  ExpectUrl("gopher://h", gemini, {"gopher", "h", "70", "", "1", false, "gopher://h:70/1"});
}

}  // namespace

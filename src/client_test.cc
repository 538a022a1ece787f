// Keys, scrolling, prompts, size polling and visits, driven through the client record.
#include "client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "base/text.h"
#include "cmdline.h"
#include "user_guide.h"
#include "support/loopback_server.h"
#include "support/screen.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace {

using sktest::LoopbackServer;
using sktest::TestClient;

// Adds a page of numbered rows and makes it the current one. The text has no newline after its
// last line, so a page asked for 100 lines has exactly 100 rows to scroll. The address ends in the
// history length before the add: the first page is p0, the second p1. Both bars are refreshed at
// the end because the tests read them. Callers hold the client's lock.
void AddPage(client& c, int lines, std::string mime = "0") {
  Url u;
  u.Scheme = "gopher";
  u.Host = "h";
  u.Port = "70";
  u.Mime = mime;
  u.Full = "gopher://h:70/" + mime + "/p" + std::to_string(c.PageState.Length);
  std::string text;
  for (int i = 0; i < lines; ++i) text += (i ? "\n" : "") + std::string("line ") + std::to_string(i);
  Page p = MakePage(u, text, {});
  p.FileType = "text";
  p.WrapContent(c.Width - 1, false);
  c.PageState.Add(p);
  c.SetHeaderUrl();
  c.SetPercentRead();
}

// Sends one key (or a key and the line typed after it) through the main loop's entry point.
void Press(TestClient& t, std::string key, std::string line = "") {
  // Input is queued before the client reads, since an empty queue reads as end of input. An empty
  // line argument queues nothing, so a test that wants a bare Enter has to pass "\n". Each caller
  // has let go of t.Lock() by this point.
  t.term.QueueInput(std::move(key));
  if (!line.empty()) t.term.QueueInput(std::move(line));
  t.c.TakeControlInput();
}

int Scroll(TestClient& t) { return t.c.PageState.Current()->ScrollPosition; }

// Ten rows fit in the 21 that a page gets on a 24-row terminal, so the page is at its top and its
// bottom at once. Both keys must leave the position at 0 and explain themselves with a plain
// message, not an error.
TEST(Keys, ScrollingStopsAtTheEndsWithABell) {
  TestClient t;
  {
    auto lock = t.Lock();
    AddPage(t.c, 10);
  }
  Press(t, "j");
  EXPECT_EQ("You are already at the bottom", t.c.Message);
  EXPECT_FALSE(t.c.MessageIsErr);
  EXPECT_EQ("100%", t.c.FootBar.PercentRead);
  EXPECT_EQ('\a', t.term.Output().back());
  Press(t, "k");
  EXPECT_EQ("You are already at the top", t.c.Message);
  EXPECT_EQ(0, Scroll(t));
}

// The position is the index of the top visible row. With 100 rows and 21 on show, the last full
// screen starts at 100 - 21 = 79, which is where G lands. A message belongs to a key that could
// not move at all; one that moved, even by less than its full amount, leaves the message empty.
TEST(Keys, PageKeysMoveByTheirAmounts) {
  TestClient t;
  {
    auto lock = t.Lock();
    AddPage(t.c, 100);
  }
  Press(t, "G");
  EXPECT_EQ(79, Scroll(t));
  EXPECT_EQ("100%", t.c.FootBar.PercentRead);
  EXPECT_EQ("", t.c.Message);
  Press(t, "j");
  EXPECT_EQ("You are already at the bottom", t.c.Message);
  Press(t, "g");
  EXPECT_EQ(0, Scroll(t));
  Press(t, "d");
  EXPECT_EQ(18, Scroll(t));
  EXPECT_EQ("39%", t.c.FootBar.PercentRead);  // (18 + 21) / 100
  Press(t, "u");
  EXPECT_EQ(0, Scroll(t));
  Press(t, "J");
  Press(t, "J");
  EXPECT_EQ(2, Scroll(t));
  Press(t, "u");  // cut short by the top: no message
  EXPECT_EQ(0, Scroll(t));
  EXPECT_EQ("", t.c.Message);
}

// Opening the panel also gives it the focus, and the scroll keys then act on the bookmarks while
// the page stays at 0. Three bookmarks are too few to scroll, so j and k each report an end. Tab
// hands the keys back to the page, and B closes the panel even when the page has the focus.
TEST(Keys, PanelFocusDecidesWhatScrolls) {
  TestClient t;
  {
    auto lock = t.Lock();
    AddPage(t.c, 100);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.c.BookMarks.Add({"gopher://h", "b"}));
  }
  Press(t, "B");
  EXPECT_TRUE(t.c.BookMarks.IsOpen);
  EXPECT_TRUE(t.c.BookMarks.IsFocused);
  Press(t, "j");
  EXPECT_EQ("Feel the ground beneath your bookmarks", t.c.Message);
  Press(t, "k");
  EXPECT_EQ("The bookmark ladder does not go up any further", t.c.Message);
  EXPECT_EQ(0, Scroll(t));
  Press(t, "\t");
  EXPECT_FALSE(t.c.BookMarks.IsFocused);
  Press(t, "j");
  EXPECT_EQ(1, Scroll(t));
  Press(t, "B");
  EXPECT_FALSE(t.c.BookMarks.IsOpen);
  EXPECT_FALSE(t.c.BookMarks.IsFocused);
  Press(t, "\t");  // closed: only redraws
  EXPECT_FALSE(t.c.BookMarks.IsFocused);
  Press(t, "B");
  EXPECT_TRUE(t.c.BookMarks.IsFocused);
}

// The keys cover a plain digit, an arrow key's escape sequence, a lone escape, an unused letter
// and a two-byte UTF-8 character. The check is on terminal writes, so even a harmless redraw would
// fail it.
TEST(Keys, UnboundKeysDoNothing) {
  TestClient t;
  {
    auto lock = t.Lock();
    AddPage(t.c, 100);
  }
  for (std::string key : {"7", "\033[A", "\033", "x", "\xc3\xa9"}) {
    t.term.ClearOutput();
    Press(t, key);
    EXPECT_TRUE(t.term.Writes().empty()) << key;
  }
  t.term.ClearOutput();
  t.c.TakeControlInput();  // end of input reads as "@"
  EXPECT_TRUE(t.term.Writes().empty());
}

// An empty history has position -1, and Current() has no page to give. Scroll and search-step keys
// must cope with that and leave the position alone, while the two history keys answer with their
// own messages.
TEST(Keys, ScrollKeysWithoutAPageChangeNothing) {
  TestClient t;
  for (std::string key : {"j", "k", "d", "u", "g", "G", "n", "N"}) Press(t, key);
  EXPECT_EQ(-1, t.c.PageState.Position);
  Press(t, "b");
  EXPECT_EQ("You are already at the beginning of history", t.c.Message);
  Press(t, "f");
  EXPECT_EQ("Your way is blocked by void, there is nothing forward", t.c.Message);
}

// Adding a page moves to it, so the test starts on p1. Going back must change the address bar
// along with the position, and F returns to the page that is still there in front.
TEST(Keys, HistoryKeysMoveAndRedraw) {
  TestClient t;
  {
    auto lock = t.Lock();
    AddPage(t.c, 5);
    AddPage(t.c, 5);
  }
  Press(t, "b");
  EXPECT_EQ(0, t.c.PageState.Position);
  EXPECT_EQ("gopher://h:70/0/p0", t.c.TopBar.url);
  Press(t, "F");
  EXPECT_EQ(1, t.c.PageState.Position);
  EXPECT_EQ("gopher://h:70/0/p1", t.c.TopBar.url);
}

TEST(CommandLine, BlankLinesAndParseErrors) {
  TestClient t;
  // A bare Enter and a line of spaces both count as no command, whether the prompt was opened with
  // a colon or a space, and neither sets a message.
  Press(t, ":", "\n");
  EXPECT_EQ("", t.c.Message);
  Press(t, " ", "   \n");
  EXPECT_EQ("", t.c.Message);
  // "12" is accepted as a complete command, so the parser wants the end of the line next and names
  // the "3" it found instead.
  Press(t, ":", "12 3\n");
  EXPECT_EQ("Found \"3\", expected EOF", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  Press(t, ":");  // end of input while the line is read
  EXPECT_EQ("EOF", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  // The prompt drew a reverse bar and ": " on the message row.
  sktest::Screen s(24, 80);
  s.Feed(t.term.Output());
  EXPECT_TRUE(s.Unknown().empty());
}

TEST(FindPrompt, FindsStepsAndClears) {
  TestClient t;
  {
    auto lock = t.Lock();
    AddPage(t.c, 100);
  }
  Press(t, "/", "line 5\n");  // line 5 and line 50..59
  // The reference stays good through the steps below because none of them adds a page.
  const Page& p = *t.c.PageState.Current();
  EXPECT_EQ(11u, p.FoundLinkLines.size());
  EXPECT_EQ(5, Scroll(t));
  Press(t, "n");
  EXPECT_EQ(50, Scroll(t));
  Press(t, "N");
  Press(t, "N");  // at the first match: shows it again, no message
  EXPECT_EQ(5, Scroll(t));
  EXPECT_EQ("", t.c.Message);
  Press(t, "/", "absent\n");
  EXPECT_EQ("No text matching \"absent\" was found", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  // An empty search drops the old matches, so the next n has nothing to step through. That is a
  // plain message, unlike the failed search above, which is an error.
  Press(t, "/", "\n");
  Press(t, "n");
  EXPECT_EQ("The search is over before it has begun", t.c.Message);
  EXPECT_FALSE(t.c.MessageIsErr);
}

// The only match is on row 99, but the position cannot pass 79, so the match shows at the foot of
// the screen. The next n must see that the matches have run out, even though the position never
// reached the match's row.
TEST(FindPrompt, LastMatchSaysTheSearchGoesNoFurther) {
  TestClient t;
  {
    auto lock = t.Lock();
    AddPage(t.c, 100);
  }
  Press(t, "/", "line 99\n");
  EXPECT_EQ(79, Scroll(t));  // only as far as the last screenful
  Press(t, "n");
  EXPECT_EQ("The search path goes no further", t.c.Message);
  EXPECT_EQ(79, Scroll(t));
}

TEST(FindPrompt, StepsFollowTheMatchesThroughAResize) {
  TestClient t;
  {
    auto lock = t.Lock();
    // Forty lines of 60 letters, each ending in a number; every tenth holds "mark".
    Url u;
    u.Scheme = "gopher";
    u.Mime = "0";
    std::string text;
    for (int i = 0; i < 40; ++i) {
      // The 56 letters push "mark" into columns 56 to 59. It stays on the line's only row at 80
      // columns and falls on the second row at 40.
      text += std::string(56, 'a') + (i % 10 == 0 ? "mark" : "    ") + "\n";
    }
    Page p = MakePage(u, text, {});
    p.FileType = "text";
    p.WrapContent(79, false);
    t.c.PageState.Add(p);
  }
  Press(t, "/", "mark\n");
  Press(t, "n");
  EXPECT_EQ(10, Scroll(t));
  // At 40 columns each line takes two rows and "mark" sits on the second.
  t.term.SetSize(24, 40);
  t.c.PollSize();
  EXPECT_EQ(20, Scroll(t));  // the same text stays at the top
  Press(t, "n");
  EXPECT_EQ(41, Scroll(t));  // line 20's second row
  Press(t, "N");
  EXPECT_EQ(21, Scroll(t));
  const Page& p = *t.c.PageState.Current();
  EXPECT_EQ((std::vector<int>{1, 21, 41, 61}), p.FoundLinkLines);
}

TEST(Panel, PositionIsClampedAfterADeleteAndWhenItOpens) {
  TestClient t;
  {
    auto lock = t.Lock();
    t.c.loadConfig();
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(t.c.BookMarks.Add({"gopher://h", "b"}));
  }
  Press(t, "B");
  Press(t, "d");  // the panel has the focus: down to its last screenful
  EXPECT_EQ(11, t.c.BookMarks.Position);  // 30 + 5 - 24
  // Deleting index 0 over and over leaves 4 of the 30 bookmarks. The limit 4 + 5 - 24 is below
  // zero, so the position has to come down from 11 and stop at 0.
  for (int i = 0; i < 26; ++i) Press(t, ":", "delete 0\n");
  EXPECT_EQ(0, t.c.BookMarks.Position);
  Press(t, "k");
  EXPECT_EQ("The bookmark ladder does not go up any further", t.c.Message);
  Press(t, "B");
  {
    auto lock = t.Lock();
    t.c.BookMarks.Position = 7;  // stale, as a smaller terminal would leave it
  }
  // Opening clamps as well, because the position can go stale while the panel is closed and no
  // delete is there to correct it.
  Press(t, "B");
  EXPECT_EQ(0, t.c.BookMarks.Position);
}

TEST(PollSize, RewrapsAndRedrawsOnlyOnChange) {
  TestClient t;
  {
    auto lock = t.Lock();
    Url u;
    u.Scheme = "gopher";
    Page p = MakePage(u, std::string(300, 'x'), {});
    p.WrapContent(79, false);
    t.c.PageState.Add(p);
  }
  // Drops what was drawn earlier, so the counts below cover PollSize alone: no write while the
  // size is unchanged, then a single write for the whole redraw.
  t.term.ClearOutput();
  t.c.PollSize();
  EXPECT_TRUE(t.term.Writes().empty());
  t.term.SetSize(30, 40);
  t.c.PollSize();
  EXPECT_EQ(1u, t.term.Writes().size());
  EXPECT_EQ(30, t.c.Height);
  EXPECT_EQ(40, t.c.Width);
  EXPECT_EQ(39, t.c.PageState.Current()->WrapWidth);
  // The count rounds up: 300 letters need 8 rows at the new width, where the old one needed 4.
  EXPECT_EQ(8u, t.c.PageState.Current()->WrappedContent.size());  // 300 / 40
}

// EXPECT_EXIT runs the block in a child process, so the exit does not end the whole test run. The
// client is built inside the block and belongs to that child. The suite name ends in DeathTest so
// that GoogleTest runs it ahead of the ordinary suites, before their threads exist.
TEST(PollSizeDeathTest, UnreadableSizeEndsWithStatusFive) {
  EXPECT_EXIT(
      {
        TestClient t;
        t.term.FailSize(true);
        t.c.PollSize();
      },
      testing::ExitedWithCode(5), "");
}

TEST(Visit, GopherMenuBecomesTheCurrentPage) {
  LoopbackServer server([](std::string_view req) -> std::string {
    if (req == "/docs\n") return "plain text\r\n";
    // PORT is literal text, not a number. It shows that the menu's port field is carried into the
    // link as it stands, and the second visit builds its own address with the real port.
    return "iWelcome!\t\th\t1\r\n0Docs\t/docs\t127.0.0.1\t" + std::string("PORT") + "\r\n.\r\n";
  });
  TestClient t;
  auto lock = t.Lock();
  t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/1/");
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  const Page& p = *t.c.PageState.Current();
  // Info rows are indented by 11 columns, the width of "(TXT)  1   ", so their text lines up with
  // the item labels. They take no link number: Docs is on the second row but is link 1, kept at
  // index 0.
  EXPECT_EQ("           Welcome!", p.WrappedContent[0]);
  EXPECT_EQ("(TXT)  1   Docs", p.WrappedContent[1]);
  EXPECT_EQ("gopher://127.0.0.1:PORT/0/docs", p.Links[0]);
  EXPECT_EQ("", t.c.Message);
  EXPECT_EQ("gopher://127.0.0.1:" + server.Port() + "/1/", t.c.TopBar.url);
  EXPECT_EQ("100%", t.c.FootBar.PercentRead);

  t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/0/docs");
  ASSERT_EQ(2, t.c.PageState.Length);
  // The line break at the end of the reply leaves an empty last row.
  EXPECT_EQ((std::vector<std::string>{"plain text", ""}), t.c.PageState.Current()->WrappedContent);
  EXPECT_TRUE(t.c.PageState.Current()->Links.empty());
}

// One client goes through every case, so the page added first must outlast them all: a failed
// visit sets an error and leaves the history length at 1.
TEST(Visit, FailuresLeaveThePageAndSayWhy) {
  TestClient t;
  auto lock = t.Lock();
  AddPage(t.c, 3);
  struct Case {
    std::string url, message;
  };
  const Case cases[] = {
      {"", "Invalid url, unable to parse"},
      {" gopher://h", "Invalid url, unable to parse"},
      {"ftp://host.example/pub", "\"ftp\" is not a supported protocol"},
      {"gopher://127.0.0.1:" + sktest::ClosedPort() + "/1/", "Connection refused"},
      // A scheme word is never taken for a gopher host, nor a user name for the host.
      {"mailto:someone@host.example", "\"mailto\" is not a supported protocol"},
      {"news:comp.lang.c", "\"news\" is not a supported protocol"},
      {"data:text/plain,hi", "\"data\" is not a supported protocol"},
      {"about:blank", "\"about\" is not a supported protocol"},
      {"svn+ssh://host.example/", "\"svn+ssh\" is not a supported protocol"},
      {"gemini://user@127.0.0.1/", "Invalid url, unable to parse"},
      {"gopher:///etc/passwd", "Invalid url, unable to parse"},
      {"file://other.example/etc/passwd", "Invalid url, unable to parse"},
      {"gemini://[::1/", "Invalid url, unable to parse"},
  };
  for (const Case& c : cases) {
    t.c.Visit(c.url);
    EXPECT_EQ(c.message, t.c.Message) << c.url;
    EXPECT_TRUE(t.c.MessageIsErr);
    EXPECT_EQ(1, t.c.PageState.Length);
  }
}

TEST(Visit, FileAddressOpensTheLocalPath) {
  TestClient t;
  auto lock = t.Lock();
  const std::string path = t.dir.Join("my notes.txt");
  sktest::WriteFile(path, "local words\n");
  for (const std::string& address : {"file://" + base::ReplaceAll(path, " ", "%20"),
                                     "file://localhost" + path, "file:" + path}) {
    SCOPED_TRACE(address);
    const int before = t.c.PageState.Length;
    t.c.Visit(address);
    ASSERT_EQ(before + 1, t.c.PageState.Length) << t.c.Message;
    EXPECT_EQ("local words\n", t.c.PageState.Current()->RawContent);
    EXPECT_EQ("local://" + path, t.c.PageState.Current()->Location.Full);
  }
}

TEST(Visit, TheGuidesHostIsServedFromTheBuiltInGuide) {
  TestClient t;
  auto lock = t.Lock();
  // Everything below would need the guide's host on the network; none of it reaches it.
  const std::string guide = HelpLocation();
  t.c.Visit(guide);
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  EXPECT_EQ(guide, t.c.TopBar.url);
  EXPECT_EQ("", t.c.Message);
  const Page& p = *t.c.PageState.Current();
  EXPECT_NE(std::string::npos, p.WrappedContent[1].find("((( Skerrivane user guide )))"));
  ASSERT_EQ(2u, p.Links.size());
  EXPECT_EQ(guide, p.Links[1]);  // "This guide, from the top"
  // Links are numbered from 1 for the user, so "2" is p.Links[1]. The page arrives through
  // background work, which Settle has to finish before the length is read.
  t.c.goToLink("2");
  sktest::Settle(t.c);
  ASSERT_EQ(2, t.c.PageState.Length) << t.c.Message;
  EXPECT_EQ(guide, t.c.TopBar.url);
  // Reloading must not grow the history: the length is still 2 once the work has settled.
  EXPECT_FALSE(t.c.ReloadPage());
  sktest::Settle(t.c);
  EXPECT_EQ(2, t.c.PageState.Length);
  EXPECT_EQ(guide, t.c.PageState.Current()->Location.Full);

  // The host name in any case, the raw map as a text item, a save of it and the host's root.
  t.c.Visit("gopher://GOPHER.Skerrivane.NET:70/0/user-guide.map");
  ASSERT_EQ(3, t.c.PageState.Length) << t.c.Message;
  EXPECT_NE(std::string::npos, t.c.PageState.Current()->WrappedContent[0].find("null.host"));
  // Item type 9 saves the bytes instead of showing them, so the history stays at 3 and the visit
  // to the host's root below makes it 4.
  t.c.Visit("gopher://gopher.skerrivane.net:70/9/user-guide.map");
  EXPECT_EQ("File saved to: " + t.dir.Join("save/user-guide.map"), t.c.Message);
  EXPECT_EQ(std::string(kUserGuide, kUserGuideSize),
            sktest::ReadFile(t.dir.Join("save/user-guide.map")));
  t.c.Visit("gopher://gopher.skerrivane.net");
  ASSERT_EQ(4, t.c.PageState.Length) << t.c.Message;
  EXPECT_EQ(2u, t.c.PageState.Current()->Links.size());

  // Anything else on that host is not there, and is not looked for elsewhere.
  t.c.Visit("gopher://gopher.skerrivane.net:70/1/phlog");
  EXPECT_EQ("The built-in user guide has no item \"/phlog\"", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
  EXPECT_EQ(4, t.c.PageState.Length);
}

TEST(Visit, DownloadOnlyItemsAreSavedUnderFreeNames) {
  // The length of 10 is given because the body holds a zero byte: 8 characters of header and 2
  // more bytes. Without it the string would end at the zero, and the check on the saved file could
  // not show that binary data arrives whole.
  LoopbackServer server([](std::string_view) { return std::string("%PDF-1.4\x00\x01", 10); });
  TestClient t;
  auto lock = t.Lock();
  const std::string base = "gopher://127.0.0.1:" + server.Port();
  t.c.Visit(base + "/9/files/report.pdf");
  EXPECT_EQ("File saved to: " + t.dir.Join("save/report.pdf"), t.c.Message);
  t.c.Visit(base + "/9/files/report.pdf");
  EXPECT_EQ("File saved to: " + t.dir.Join("save/report.pdf.1"), t.c.Message);
  EXPECT_EQ(std::string("%PDF-1.4\x00\x01", 10), sktest::ReadFile(t.dir.Join("save/report.pdf.1")));
  struct stat st;
  ASSERT_EQ(0, ::stat(t.dir.Join("save/report.pdf").c_str(), &st));
  // umask can only be read by setting it, so it is set to 0 and put back at once. The expected
  // mode follows the user's own mask: with 027, 0644 becomes 0640.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(0644u & ~mask, st.st_mode & 0777u);
  // A path that ends in a slash has no last piece to use as a file name, so the fallback name is
  // used.
  t.c.Visit(base + "/9/dir/");
  EXPECT_EQ("File saved to: " + t.dir.Join("save/gopherfile"), t.c.Message);
  // With pictures turned off, an image item is saved like any other download. None of the saves in
  // this test adds a page, hence the length of 0 at the end.
  t.c.Options["showimages"] = "false";
  t.c.Visit(base + "/I/cat.png");
  EXPECT_EQ("File saved to: " + t.dir.Join("save/cat.png"), t.c.Message);
  EXPECT_EQ(0, t.c.PageState.Length);
}

// A body that cannot be decoded still counts as a successful visit: the page is added with type
// "image", and its rows tell the user how to save the file.
TEST(Visit, PicturesBecomeImagePages) {
  LoopbackServer server([](std::string_view) { return std::string("not really a picture"); });
  TestClient t;
  auto lock = t.Lock();
  t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/I/cat.png");
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  const Page& p = *t.c.PageState.Current();
  EXPECT_EQ("image", p.FileType);
  EXPECT_EQ((std::vector<std::string>{"Unable to render image.", "Please download using:", "",
                                      "   :w ."}),
            p.WrappedContent);
}

// The link points at a file that does not exist, so a check that follows links would call the name
// free, and opening it for writing would create the target. The link itself must count as a taken
// name, which moves the save on to ".1".
TEST(Save, NeverWritesThroughALink) {
  LoopbackServer server([](std::string_view) { return std::string("data"); });
  TestClient t;
  auto lock = t.Lock();
  const std::string target = t.dir.Join("outside");
  std::filesystem::create_symlink(target, t.dir.Join("save/a.bin"));  // dangling
  t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/9/a.bin");
  EXPECT_EQ("File saved to: " + t.dir.Join("save/a.bin.1"), t.c.Message);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(Save, MissingDirectoryIsAnError) {
  LoopbackServer server([](std::string_view) { return std::string("data"); });
  TestClient t;
  auto lock = t.Lock();
  t.c.Options["savelocation"] = t.dir.Join("nowhere");
  t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/9/a.bin");
  EXPECT_EQ("Error writing file: No such file or directory", t.c.Message);
  EXPECT_TRUE(t.c.MessageIsErr);
}

TEST(SaveName, LastPieceTrimmedOrFallback) {
  EXPECT_EQ("a.zip", SaveName("/files/a.zip", "gopherfile"));
  // Only the space around the last piece is trimmed; the one inside "b c" stays.
  EXPECT_EQ("b c", SaveName("/x/ \tb c\r\n", "index"));
  EXPECT_EQ("index", SaveName("/dir/", "index"));
  EXPECT_EQ("plain", SaveName("plain", "index"));
}

TEST(Search, GopherSearchItemAsksAndVisitsInTheBackground) {
  LoopbackServer server([](std::string_view req) {
    // The query follows the selector after a tab. Any other request gets an error row, so the page
    // checked below can only come from the right request.
    return std::string(req == "/find\tcats\n" ? "0Cats\t/c\th\t70\r\n" : "3error\t\th\t70\r\n");
  });
  TestClient t;
  {
    auto lock = t.Lock();
    // The answer must be waiting before Visit is called, because the question is asked on this
    // thread during the call. The lock is then released while the background visit finishes.
    t.term.QueueInput("cats\n");
    t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/7/find");
  }
  t.c.WaitForBackground();
  auto lock = t.Lock();
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  EXPECT_EQ("(TXT)  1   Cats", t.c.PageState.Current()->WrappedContent[0]);
  // The item type changes from 7 to 1, since the result is a menu. The location keeps the raw tab
  // that the request needs, while the address bar shows it as %09.
  EXPECT_EQ("gopher://127.0.0.1:" + server.Port() + "/1/find\tcats",
            t.c.PageState.Current()->Location.Full);
  EXPECT_EQ("gopher://127.0.0.1:" + server.Port() + "/1/find%09cats", t.c.TopBar.url);
}

// Here the visit starts in the background, and a question to the user has to be put on the thread
// that reads the keys. The visit posts it and waits; the page can appear only after
// TakeControlInput has run it.
TEST(Search, BackgroundVisitHandsItsQuestionToTheMainLoop) {
  LoopbackServer server([](std::string_view req) {
    return std::string(req == "/find\tdogs\n" ? "iDogs\t\th\t70\r\n" : "");
  });
  TestClient t;
  {
    auto lock = t.Lock();
    t.c.StartVisit("gopher://127.0.0.1:" + server.Port() + "/7/find");
  }
  // The visit waits for its answer from the main loop.
  for (;;) {
    // The lock is taken afresh on each round and dropped before the sleep, so the background visit
    // gets its chance to post the question.
    auto lock = t.Lock();
    if (t.c.HasPostedWork()) break;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(0, t.c.PageState.Length);
  t.term.QueueInput("dogs\n");
  t.c.TakeControlInput();  // runs the posted question on this thread, then reads a key
  t.c.WaitForBackground();
  auto lock = t.Lock();
  ASSERT_EQ(1, t.c.PageState.Length) << t.c.Message;
  EXPECT_EQ("           Dogs", t.c.PageState.Current()->WrappedContent[0]);
}

TEST(Search, BlankAnswerCancelsAndBadEngineIsReported) {
  TestClient t;
  auto lock = t.Lock();
  t.term.QueueInput("   \n");
  t.c.search("", "", "?");
  EXPECT_EQ("", t.c.Message);
  // This address parses but its scheme is refused, while the empty setting further down is not an
  // address at all. The two give different messages.
  t.c.Options["searchengine"] = "finger://x";
  t.c.search("two words", "", "");
  EXPECT_EQ("\"finger\" is not a supported protocol", t.c.Message);
  t.c.Options["searchengine"] = "";
  t.c.search("q", "", "");
  EXPECT_EQ("The search url is not a valid url", t.c.Message);
}

// Options end at the first argument that is not one, so the "-t" after "a" is passed on as it is.
// A "--" ends them too and is itself dropped. One dash or two makes no difference, and errors name
// the option with a single dash and without its value.
TEST(ParseCommandLine, OptionsAddressAndErrors) {
  struct Case {
    std::vector<std::string> args;
    bool stop, title;
    int status;
    std::vector<std::string> rest;
    std::string err_first_line;
  };
  const Case cases[] = {
      {{}, false, false, 0, {}, ""},
      {{"-t", "gopher://a"}, false, true, 0, {"gopher://a"}, ""},
      {{"--t", "a", "b"}, false, true, 0, {"a", "b"}, ""},
      {{"-t=false", "a"}, false, false, 0, {"a"}, ""},
      {{"-t=1"}, false, true, 0, {}, ""},
      {{"a", "-t"}, false, false, 0, {"a", "-t"}, ""},
      {{"--", "-t"}, false, false, 0, {"-t"}, ""},
      {{"-x"}, true, false, 2, {}, "flag provided but not defined: -x"},
      {{"--nope=3"}, true, false, 2, {}, "flag provided but not defined: -nope"},
      {{"-t=yes"}, true, false, 2, {}, "invalid boolean value \"yes\" for -t: parse error"},
      {{"-h"}, true, false, 2, {}, "  -t\tSet the window title to 'Skerrivane'. Can be used in a "
                                   "GUI environment, however not all terminals support this "
                                   "feature."},
      {{"-help"}, true, false, 2, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(c.stop, cl.stop);
    EXPECT_EQ(c.status, cl.status);
    // A stopped parse promises nothing about the title or the remaining arguments, so they are
    // compared only when the program would go on.
    if (!c.stop) {
      EXPECT_EQ(c.title, cl.title);
      EXPECT_EQ(c.rest, cl.rest);
    }
    if (!c.err_first_line.empty()) {
      EXPECT_EQ(c.err_first_line, cl.err.substr(0, cl.err.find('\n')));
    }
    // Status 2 covers both a bad option and a request for help. Either way the usage text opens
    // the standard output and the list of options is in the error text.
    if (c.status == 2) {
      EXPECT_EQ(0u, cl.out.find("Skerrivane - a non-web browser\n\nSyntax:   skerrivane [options] "
                                "[url] \n\nExamples: skerrivane gopher://"));
      EXPECT_NE(std::string::npos, cl.err.find("  -v\tDisplay version information and exit\n"));
    }
  }
}

TEST(ParseCommandLine, VersionStopsBeforeAnythingElse) {
  const CommandLine cl = ParseCommandLine({"-v", "-t"});
  EXPECT_TRUE(cl.stop);
  EXPECT_EQ(0, cl.status);
  EXPECT_EQ(0u, cl.out.find("Skerrivane "));
  // Empty parts leave their surrounding spaces in place, which gives two spaces before the dash.
  EXPECT_EQ("Skerrivane  - build \n", VersionLine("", ""));
  EXPECT_EQ("Skerrivane 1.2 - build abc\n", VersionLine("1.2", "abc"));
}

}  // namespace

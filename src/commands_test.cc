/*
 * Runs command lines against a client as if they had been typed, and checks what each one leaves
 * behind. A line goes through the command parser into the client's router. The tests then look at
 * the client's message, page history, options, bookmarks and pins, at the configuration file on
 * disk, at the last terminal write and at the requests the loopback servers received. The tests
 * hold the client's lock while they type and read. Those that wait for background work release it
 * first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "cmdparse/parser.h"
#include "config/parser.h"
#include "cui/cui.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace {

namespace fs = std::filesystem;

// Parses line as typed on the command line and runs it.
void Type(client& c, std::string_view line) {
  // Two kinds of failure are kept apart here. A line that does not parse, or a status returned by
  // the router, fails the test, while a command refused for its content returns no status and
  // shows only in c.Message and c.MessageIsErr. The ASSERT macros return from this helper alone,
  // so the calling test runs on after a failure.
  auto com = cmdparse::NewParser(line).Parse();
  ASSERT_TRUE(com) << com.error().message;
  base::Status err = c.routeCommandInput(com.value());
  ASSERT_FALSE(err) << err->message;
  sktest::Settle(c);  // a command that visits has done so
}

// Whether the last write to the terminal was a whole frame rather than the message line alone.
bool LastWriteWasFrame(const sktest::FakeTerminal& term) {
  // rfind with a start of 0 can match only at the front, so this is a prefix test: a frame begins
  // by moving the cursor to 0,0. With no writes at all the answer is false.
  const std::vector<std::string> writes = term.Writes();
  return !writes.empty() && writes.back().rfind(cui::MoveCursorToSeq(0, 0), 0) == 0;
}

// A client with a written configuration file and a gopher site on loopback: a menu of five
// links to a second server whose items answer with their own selector.
class CommandsTest : public ::testing::Test {
 protected:
  // The initializers run in the order the members are declared. leaf_ must therefore come before
  // menu_, whose handler captures the leaf server's port. The lock is already held when the body
  // loads the configuration.
  CommandsTest()
      : leaf_([this](std::string_view request) {
          // The count goes up before it is used, so the first answer is "leaf 1 " followed by the
          // request, line feed included. Tests use the number to tell a fresh fetch from an old
          // page.
          return "leaf " + std::to_string(++leaf_visits_) + " " + std::string(request);
        }),
        menu_([port = leaf_.Port()](std::string_view) {
          const std::string at = "\t127.0.0.1\t" + port + "\r\n";
          // Each menu line is a type digit and title, then selector, host and port separated by
          // tabs, and a lone "." ends the menu. Link 4 has brackets in its selector for the
          // bookmark refusals, and link 5 ends in "/" for the save name "index".
          return "0One\t/one.txt" + at + "1Two\t/two" + at + "0Three\t/docs/three.txt" + at +
                 "0Four\t/four[x]" + at + "1Five\t/five/" + at + ".\r\n";
        }) {
    c.loadConfig();
  }

  // The argument is the item type directly followed by the selector: "1/two" is type 1 with
  // selector "/two", so the server is asked for "/two".
  std::string Link(std::string_view type_and_selector) const {
    return "gopher://127.0.0.1:" + leaf_.Port() + "/" + std::string(type_and_selector);
  }
  std::string MenuAddress() const { return "gopher://127.0.0.1:" + menu_.Port() + "/1/"; }
  // Expects an empty history, since it checks for exactly one page afterwards. It visits directly
  // rather than through a typed command.
  void OpenMenu() {
    c.Visit(MenuAddress());
    ASSERT_EQ(1, c.PageState.Length) << c.Message;
    ASSERT_EQ(5u, c.PageState.Current()->Links.size());
  }
  std::string ConfigText() const { return sktest::ReadFile(c.ConfigPath()); }
  std::string SaveDir() const { return t_.dir.Join("save"); }

  // Declared before leaf_, whose handler increments it, so that it outlives the server. It is
  // atomic so that the count holds whichever thread runs the handler.
  std::atomic<int> leaf_visits_{0};
  sktest::LoopbackServer leaf_;
  sktest::LoopbackServer menu_;
  sktest::TestClient t_;
  client& c = t_.c;
  // Declared last, so it is taken once the client exists and released before the client and the
  // servers are destroyed.
  std::unique_lock<std::timed_mutex> lock_ = t_.Lock();
};

TEST_F(CommandsTest, ReadingAnOptionNeverAddsIt) {
  // A record that lacks options (as a test or a future option set may): drawing, HOME, a web
  // address and a search read them, and none of them may make an empty option appear, which
  // the next save would write to the file.
  for (const char* name : {"theme", "homeurl", "webmode", "showimages", "searchengine"}) {
    c.Options.erase(name);
  }
  OpenMenu();
  c.Draw();
  Type(c, "home");
  Type(c, "http://127.0.0.1:1/");
  // The check uses contains because indexing a map would itself insert the missing key.
  for (const char* name : {"theme", "homeurl", "webmode", "showimages", "searchengine"}) {
    EXPECT_FALSE(c.Options.contains(name)) << name;
  }
}

TEST_F(CommandsTest, LinkNumberFailuresChangeNothing) {
  OpenMenu();
  struct Case {
    std::string line, message;
    bool error;
  };
  // Twenty nines is just under 10^20, while the largest unsigned 64-bit number is about 1.8 *
  // 10^19. The value cannot be converted, and the message must quote the digits as typed.
  const std::string twenty_nines(20, '9');
  const Case cases[] = {
      {"9", "Invalid link id: 9", true},
      {"0", "Invalid link id: 0", true},
      {"-2", "Invalid link id: -2", true},
      {twenty_nines, "Invalid link id: " + twenty_nines, true},
      {"-2.5", "untouched", false},  // looks like a number, but is not a whole one
      {"c 0", "Invalid link id: 0", true},
      {"c 6", "Invalid link id: 6", true},
      {"w 0", "Invalid link ID", true},
      {"w 6", "Invalid link ID", true},
      {"w " + twenty_nines, "Expected number, got \"" + twenty_nines + "\"", true},
      {"b " + twenty_nines, "Expected number, got \"" + twenty_nines + "\"", true},
      {"add 7 x", "Invalid link id: 7", true},
      {"add " + twenty_nines + " x", "Expected link number, got \"" + twenty_nines + "\"", true},
      {"set 2 x", "Unknown command structure", true},
      {"set 6 x", "Invalid link id: 6", true},
      {"h 2", "Unknown command structure", true},
      {"b 0", "There is no bookmark with ID 0", true},
      {"d 5", "Bookmark 5 does not exist", true},
  };
  const std::string file = ConfigText();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    // Resetting the message stops the previous case's text from satisfying this one. It also lets
    // the "-2.5" case show that nothing was reported.
    c.SetMessage("untouched", false);
    Type(c, k.line);
    EXPECT_EQ(k.message, c.Message);
    EXPECT_EQ(k.error, c.MessageIsErr);
    EXPECT_EQ(1, c.PageState.Length);
  }
  // A refused number must not reach the network either: no link was fetched, no bookmark was added
  // and the file is byte for byte the same.
  EXPECT_TRUE(leaf_.Requests().empty());
  EXPECT_EQ(0, c.BookMarks.Length);
  EXPECT_EQ(file, ConfigText());
}

// Links are numbered from 1 in menu order, so 3 is "/docs/three.txt". This is the first request to
// the leaf server, hence "leaf 1", and the page is added after the menu.
TEST_F(CommandsTest, NumberVisitsThatLink) {
  OpenMenu();
  Type(c, "3");
  EXPECT_EQ(std::vector<std::string>{"/docs/three.txt\n"}, leaf_.Requests());
  EXPECT_EQ(2, c.PageState.Length);
  EXPECT_EQ("leaf 1 /docs/three.txt\n", c.PageState.Current()->RawContent);
}

TEST_F(CommandsTest, CheckShowsTheLinkAddress) {
  OpenMenu();
  Type(c, "c 2");
  EXPECT_EQ("[2] " + Link("1/two"), c.Message);
  EXPECT_FALSE(c.MessageIsErr);
  EXPECT_FALSE(LastWriteWasFrame(t_.term));
}

// With no page open, a bare number is ignored without a message, whereas the same "-2" is an error
// once a menu is shown. Commands that name a link still report it as out of range. An empty
// history has length 0 and position -1.
TEST_F(CommandsTest, WithoutAPageNumbersDoNothingAndLinksAreOutOfRange) {
  struct Case {
    std::string_view line, message;
    bool error;
  };
  const Case cases[] = {
      {"3", "untouched", false},
      {"-2", "untouched", false},
      {"c 1", "Invalid link id: 1", true},
      {"w 1", "Invalid link ID", true},
      {"add 1 x", "Invalid link id: 1", true},
      {"w .", "There is no current page", true},
      {"add . my page", "There is no current page", true},
      {"write . name", "There is no current page", true},
      {"check . y", "Unknown command structure", true},
      {"reload", "There is no page to reload", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    c.SetMessage("untouched", false);
    Type(c, k.line);
    EXPECT_EQ(k.message, c.Message);
    EXPECT_EQ(k.error, c.MessageIsErr);
  }
  EXPECT_EQ(0, c.PageState.Length);
  EXPECT_EQ(-1, c.PageState.Position);
  EXPECT_EQ(0, c.BookMarks.Length);
}

TEST_F(CommandsTest, AddsALinkAsBookmarkThenVisitsAndDeletesIt) {
  OpenMenu();
  Type(c, "add 2 My page");
  EXPECT_EQ("Bookmark added successfully", c.Message);
  EXPECT_FALSE(c.MessageIsErr);
  EXPECT_FALSE(LastWriteWasFrame(t_.term));  // the panel is closed
  EXPECT_EQ(std::vector<std::string>{"My page"}, c.BookMarks.Titles);
  EXPECT_EQ(std::vector<std::string>{Link("1/two")}, c.BookMarks.Links);
  // In the file the title is the key and the address is the value, which is why the two are
  // subject to different forbidden characters.
  EXPECT_NE(std::string::npos, ConfigText().find("[BOOKMARKS]\nMy page=" + Link("1/two") + "\n"));

  // Bookmark IDs start at 0, unlike link numbers, so with a single bookmark 1 is already out of
  // range and 0 opens it.
  Type(c, "b 1");
  EXPECT_EQ("There is no bookmark with ID 1", c.Message);
  Type(c, "b 0");
  EXPECT_EQ(std::vector<std::string>{"/two\n"}, leaf_.Requests());
  EXPECT_EQ(2, c.PageState.Length);

  Type(c, "b");  // open the panel: deleting now redraws the whole screen
  Type(c, "d 0");
  EXPECT_EQ("Bookmark deleted successfully", c.Message);
  EXPECT_TRUE(LastWriteWasFrame(t_.term));
  EXPECT_EQ(0, c.BookMarks.Length);
  // Deleting the last bookmark removes the section heading from the file as well.
  EXPECT_EQ(std::string::npos, ConfigText().find("[BOOKMARKS]"));
}

TEST_F(CommandsTest, AddWithDotBookmarksTheCurrentPage) {
  OpenMenu();
  Type(c, "b");
  Type(c, "add . my home");
  EXPECT_TRUE(LastWriteWasFrame(t_.term));  // the panel is open
  ASSERT_EQ(1, c.BookMarks.Length);
  EXPECT_EQ("my home", c.BookMarks.Titles[0]);  // an action word in a title stays as typed
  EXPECT_EQ(MenuAddress(), c.BookMarks.Links[0]);
}

// Action words are matched in any case ("Set", "ADD"), but the text after them keeps its case and
// its spaces between words. The directory and the title contain command words such as "help" and
// "Quit" on purpose, since these must not be taken as actions.
TEST_F(CommandsTest, ValuesKeepTheTextTyped) {
  const std::string dir = t_.dir.Join("my help files");
  fs::create_directories(dir);
  Type(c, "set homeurl a b c");
  EXPECT_EQ("a b c", c.Options["homeurl"]);
  Type(c, "Set savelocation " + dir);
  EXPECT_EQ(dir, c.Options["savelocation"]) << c.Message;
  EXPECT_NE(std::string::npos, ConfigText().find("\nsavelocation=" + dir + "\n"));
  // Saving then goes to the directory typed.
  OpenMenu();
  Type(c, "write 1");
  EXPECT_FALSE(c.MessageIsErr) << c.Message;
  EXPECT_TRUE(fs::exists(dir + "/one.txt"));

  Type(c, "ADD 2 Quit Help Home");
  EXPECT_EQ("Quit Help Home", c.BookMarks.Titles.back());
}

// Brackets are refused in both titles and addresses, and "=" in titles, in line with what
// IsWritableKey and IsWritableValue reject. The reader gives up on the whole file at its first
// problem, so one bad entry would cost every setting. The last check confirms that the file still
// parses.
TEST_F(CommandsTest, RefusesBookmarksTheFileCouldNotHold) {
  OpenMenu();
  const std::string file = ConfigText();
  const char* lines[] = {
      "add 4 Four",                 // the link's selector holds "["
      "add gopher://h/1/[x title",  // so does the typed address
      "add . a=b",                  // "=" would split title and address
      "add . [x",
      "add . x]",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    c.ClearMessage();
    Type(c, line);
    EXPECT_TRUE(c.MessageIsErr);
    EXPECT_NE(std::string::npos, c.Message.find("cannot")) << c.Message;
  }
  EXPECT_EQ(0, c.BookMarks.Length);
  EXPECT_EQ(file, ConfigText());
  EXPECT_TRUE(config::NewParser(ConfigText()).Parse());
}

TEST_F(CommandsTest, WriteSavesUnderTheSaveNameOrTheWordsGiven) {
  OpenMenu();
  struct Case {
    std::string line, file, content;
  };
  // The order of the cases matters because the saved files pile up in one directory. "w 3 .."
  // falls back to the link's own name, and since the first case already took "three.txt" the
  // result is "three.txt.1".
  const Case cases[] = {
      {"w 3", "three.txt", "/docs/three.txt\n"},
      {"w 5", "index", "/five/\n"},  // the selector ends in "/"
      {"w 3 my notes", "my notes", "/docs/three.txt\n"},
      {"w 3 a/b", "a_b", "/docs/three.txt\n"},  // stays inside the save directory
      {"w 3 ..", "three.txt.1", "/docs/three.txt\n"},
      {"write " + Link("0/one.txt"), "one.txt", "/one.txt\n"},
      {"write " + Link("0/one.txt") + " first", "first", "/one.txt\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    Type(c, k.line);
    const std::string path = SaveDir() + "/" + k.file;
    EXPECT_EQ("File saved to: " + path, c.Message);
    EXPECT_FALSE(c.MessageIsErr);
    const std::string saved = sktest::ReadFile(path);
    // Each fetch answers "leaf <n> <selector>".
    ASSERT_GE(saved.size(), k.content.size());
    // Only the tail is compared, because the visit number in front differs from case to case. The
    // size check before it keeps the subtraction from wrapping around, which would make substr
    // throw.
    EXPECT_EQ(k.content, saved.substr(saved.size() - k.content.size()));
  }
  EXPECT_EQ(1, c.PageState.Length);  // saving shows nothing

  Type(c, "write .");  // the menu itself, whose selector is "/"
  // The "w 5" case already wrote "index", so the menu gets the next free name.
  EXPECT_EQ("File saved to: " + SaveDir() + "/index.1", c.Message);
}

TEST_F(CommandsTest, WriteReportsAnAddressThatDoesNotParse) {
  Type(c, "w gemini://user@127.0.0.1/");
  EXPECT_TRUE(c.MessageIsErr);
  EXPECT_EQ("Invalid url, unable to parse", c.Message);
}

TEST_F(CommandsTest, ReloadReplacesTheCurrentPageAndKeepsForwardPages) {
  OpenMenu();
  Type(c, "3");
  ASSERT_EQ("leaf 1 /docs/three.txt\n", c.PageState.Current()->RawContent);
  Type(c, "reload");
  EXPECT_EQ(2, c.PageState.Length);
  EXPECT_EQ(1, c.PageState.Position);
  EXPECT_EQ("leaf 2 /docs/three.txt\n", c.PageState.Current()->RawContent);
  EXPECT_TRUE(LastWriteWasFrame(t_.term));

  // Steps back to the menu, leaving the leaf page ahead of it. Reloading at position 0 must
  // replace only that entry: the length stays 2, entry 1 still holds "leaf 2", and the menu server
  // has been asked twice.
  ASSERT_FALSE(c.PageState.NavigateHistory(-1));
  Type(c, "r");
  EXPECT_EQ(2, c.PageState.Length);
  EXPECT_EQ(0, c.PageState.Position);
  EXPECT_EQ(5u, c.PageState.Current()->Links.size());
  EXPECT_EQ("leaf 2 /docs/three.txt\n", c.PageState.History[1].RawContent);
  EXPECT_EQ(2u, menu_.Requests().size());
}

// The server lives only in the inner block, so by the time of the reload nothing answers on its
// port. The failed fetch must leave the page, its text and the position as they were. The
// fixture's servers last for the whole test, so this one uses its own.
TEST(ReloadTest, AFailedFetchKeepsTheHistory) {
  sktest::TestClient t;
  auto lock = t.Lock();
  {
    sktest::LoopbackServer server([](std::string_view) { return std::string("text"); });
    t.c.Visit("gopher://127.0.0.1:" + server.Port() + "/0/a");
    ASSERT_EQ(1, t.c.PageState.Length);
  }
  Type(t.c, "reload");
  EXPECT_TRUE(t.c.MessageIsErr);  // the fetch's own error
  EXPECT_EQ(1, t.c.PageState.Length);
  EXPECT_EQ(0, t.c.PageState.Position);
  EXPECT_EQ("text", t.c.PageState.Current()->RawContent);
}

TEST_F(CommandsTest, SetChecksStoresAndSaves) {
  struct Case {
    std::string line, message;
    bool error;
    std::string option, value;  // what the option holds afterwards
  };
  const std::string config_dir = t_.dir.Join("config");
  // The cases build on one another: a refused line expects the value that an earlier case stored.
  // After "set theme Inverse" the option is "inverse" in lower case, and "blue" must leave it so.
  // Option names, unlike that value, are matched by exact case, and runs of spaces in a value
  // shrink to one, as in "telnet -E".
  const Case cases[] = {
      {"set homeurl gopher://localhost/1/", "homeurl is now set to \"gopher://localhost/1/\"",
       false, "homeurl", "gopher://localhost/1/"},
      {"set theme Inverse", "theme is now set to \"inverse\"", false, "theme", "inverse"},
      {"s theme blue", "Invalid setting for \"theme\"", true, "theme", "inverse"},
      {"set Theme normal", "Unable to set Theme, it does not exist", true, "theme", "inverse"},
      {"set telnetcommand telnet   -E", "telnetcommand is now set to \"telnet -E\"", false,
       "telnetcommand", "telnet -E"},
      {"set savelocation /Data", "savelocation is now set to \"/Data\"", false, "savelocation",
       "/Data"},
      {"set configlocation /elsewhere", "Cannot set READ ONLY setting 'configlocation'", true,
       "configlocation", config_dir},
      {"set homeurl gopher://h/1/[x", "A setting cannot hold \"[\", \"]\" or control characters",
       true, "homeurl", "gopher://localhost/1/"},
      {"set theme", "Unknown action \"SET\"", true, "theme", "inverse"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    const std::string before = ConfigText();
    Type(c, k.line);
    EXPECT_EQ(k.message, c.Message);
    EXPECT_EQ(k.error, c.MessageIsErr);
    EXPECT_EQ(k.value, c.Options[k.option]);
    // A stored value is saved at once and the screen redrawn; a refusal changes nothing.
    EXPECT_EQ(!k.error, LastWriteWasFrame(t_.term));
    if (k.error) {
      EXPECT_EQ(before, ConfigText());
    } else {
      // The line feeds on both sides make this match a whole line, not the end of a longer key or
      // the start of a longer value.
      EXPECT_NE(std::string::npos, ConfigText().find("\n" + k.option + "=" + k.value + "\n"));
    }
  }
  // The refused configlocation did not move the file.
  EXPECT_EQ(config_dir + "/.skerrivane.ini", c.ConfigPath());
  EXPECT_FALSE(fs::exists("/elsewhere/.skerrivane.ini"));
}

TEST_F(CommandsTest, NonAsciiWordsStayWhole) {
  // The bytes c3 a9 form one UTF-8 letter. They must reach the option and the file unchanged, and
  // not be split or replaced one byte at a time.
  Type(c, "set homeurl gopher://h/1/caf\xc3\xa9");
  EXPECT_EQ("gopher://h/1/caf\xc3\xa9", c.Options["homeurl"]) << c.Message;
  EXPECT_NE(std::string::npos, ConfigText().find("homeurl=gopher://h/1/caf\xc3\xa9\n"));
}

TEST_F(CommandsTest, MessagesOfSimpleAndCheckCommands) {
  struct Case {
    std::string_view line, message;
    bool error;
  };
  // An action that needs an argument is reported as unknown when typed alone, while "check x y"
  // has a word too many and fails on its structure. None of these cases redraws the screen; only
  // the message line changes.
  const Case cases[] = {
      {"check tlskey", "tlskey is set to: \"\"", false},
      {"c theme", "theme is set to: \"normal\"", false},
      {"check Theme", "Invalid: \"Theme\" does not exist", true},
      {"check x y", "Unknown command structure", true},
      {"delete", "Unknown action \"DELETE\"", true},
      {"set", "Unknown action \"SET\"", true},
      {"check", "Unknown action \"CHECK\"", true},
      {"add x", "Unknown action \"ADD\"", true},
      {"purge nohost", "Invalid host \"nohost\"", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    Type(c, k.line);
    EXPECT_EQ(k.message, c.Message);
    EXPECT_EQ(k.error, c.MessageIsErr);
    EXPECT_FALSE(LastWriteWasFrame(t_.term));
  }
}

TEST_F(CommandsTest, HomeWithoutAnAddressOnlySaysSo) {
  c.Options["homeurl"] = "unset";
  Type(c, "home");
  EXPECT_EQ("No home address has been set", c.Message);
  EXPECT_FALSE(c.MessageIsErr);
  // The lock is given up before waiting, because a background visit that needs it could never
  // finish while the test held it. Waiting first gives a wrongly started visit time to show up in
  // the history.
  lock_.unlock();
  c.WaitForBackground();
  EXPECT_EQ(0, c.PageState.Length);
}

TEST_F(CommandsTest, HomeVisitsInTheBackground) {
  c.Options["homeurl"] = MenuAddress();
  Type(c, "h");
  lock_.unlock();
  c.WaitForBackground();
  // Taken again before the page state is read. The home page is fetched by background work, so
  // there is nothing to check until the wait has ended.
  lock_.lock();
  EXPECT_EQ(1, c.PageState.Length);
  EXPECT_EQ(1u, menu_.Requests().size());
}

TEST_F(CommandsTest, BookmarksAloneTogglesThePanel) {
  Type(c, "b");
  EXPECT_TRUE(c.BookMarks.IsOpen);
  EXPECT_TRUE(c.BookMarks.IsFocused);
  EXPECT_TRUE(LastWriteWasFrame(t_.term));
  Type(c, "bookmarks");
  EXPECT_FALSE(c.BookMarks.IsOpen);
  EXPECT_FALSE(c.BookMarks.IsFocused);
}

TEST_F(CommandsTest, PurgeRemovesPinsAndSaves) {
  c.Certs.Add("myhost", "AA:BB");
  c.Certs.Add("other", "CC:DD");
  // Add is followed by an explicit save, so both pins are in the file before the purge and the
  // file checks below can see one go and the other stay. The purge finds "myhost" although it was
  // typed as "MyHost".
  ASSERT_FALSE(c.saveConfig());
  Type(c, "purge MyHost");
  EXPECT_EQ("The certificate for \"myhost\" has been purged", c.Message);
  EXPECT_FALSE(c.MessageIsErr);
  EXPECT_FALSE(c.Certs.Exists("myhost"));
  EXPECT_EQ(std::string::npos, ConfigText().find("myhost="));
  EXPECT_NE(std::string::npos, ConfigText().find("[CERTS]\nother=CC:DD\n"));

  Type(c, "p *");
  EXPECT_EQ("All certificates have been purged", c.Message);
  EXPECT_TRUE(c.Certs.Pins().empty());
  EXPECT_EQ(std::string::npos, ConfigText().find("[CERTS]"));
}

TEST_F(CommandsTest, FailedSavesAreReportedAndTheChangeStays) {
  OpenMenu();
  c.Certs.Add("myhost", "AA:BB");
  Type(c, "add 2 Two");
  ASSERT_EQ("Bookmark added successfully", c.Message);
  // The bookmark above was saved normally. With the directory gone, every later save fails for the
  // same reason.
  fs::remove_all(t_.dir.Join("config"));

  struct Case {
    std::string_view line, message;
  };
  // Each message names the system's reason.
  const Case cases[] = {
      {"set theme color", "Value set, but error saving config to file: No such file or directory"},
      {"add 1 One", "Error saving bookmark to file: No such file or directory"},
      {"d 0", "Error saving bookmark deletion to file: No such file or directory"},
      {"purge myhost", "Error saving purge to file: No such file or directory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    Type(c, k.line);
    EXPECT_EQ(k.message, c.Message);
    EXPECT_TRUE(c.MessageIsErr);
  }
  EXPECT_EQ("color", c.Options["theme"]);
  // The changes stay in memory although no save succeeded: "Two" was there first, "One" was added
  // after it, and "d 0" then removed "Two".
  EXPECT_EQ(std::vector<std::string>{"One"}, c.BookMarks.Titles);
  EXPECT_FALSE(c.Certs.Exists("myhost"));
}

TEST_F(CommandsTest, ASaveThatRunsOutOfRoomSaysSo) {
  const std::string before = ConfigText();
  // The title is as long as the whole current file. If the file has 200 bytes, the limit is 200
  // and the title alone fills it, so a new file that also holds a key or an address cannot fit.
  const std::string title(before.size(), 'x');
  struct Case {
    std::string line, message;
  };
  const Case cases[] = {
      {"add gopher://h/1/ " + title, "Error saving bookmark to file: File too large"},
      {"set homeurl " + title, "Value set, but error saving config to file: File too large"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    {
      // A file-size limit fails the write the way a full disk does.
      sktest::FileSizeLimit limit(before.size());
      Type(c, k.line);
    }
    EXPECT_EQ(k.message, c.Message);
    EXPECT_TRUE(c.MessageIsErr);
    // The old file must survive a failed save complete, not cut short or half written.
    EXPECT_EQ(before, ConfigText());
  }
}

TEST_F(CommandsTest, SearchSendsTheQueryToTheSearchEngine) {
  sktest::LoopbackServer engine(
      [](std::string_view) { return std::string("iresult\t\th\t1\r\n"); });
  c.Options["searchengine"] = "gopher://127.0.0.1:" + engine.Port() + "/7/find";
  Type(c, "search cats Dogs a");
  Type(c, "search Home");
  // Both searches must finish before engine, a local of this test, is destroyed. The lock is not
  // taken again because only the server's record is read afterwards.
  lock_.unlock();
  c.WaitForBackground();
  std::vector<std::string> requests = engine.Requests();
  std::sort(requests.begin(), requests.end());  // two background visits, in either order
  // The query follows the selector after a tab, with its words and their case kept. "Home" sorts
  // first because capital letters come before small ones in byte order.
  EXPECT_EQ((std::vector<std::string>{"/find\tHome\n", "/find\tcats Dogs a\n"}), requests);
}

TEST(RouteCommandInput, RefusesAnUnknownShape) {
  sktest::TestClient t;
  auto lock = t.Lock();
  cmdparse::Command com;
  com.Type = static_cast<cmdparse::Comtype>(7);
  // Routed directly because this failure comes back as a status, on which Type would fail the
  // test.
  base::Status err = t.c.routeCommandInput(com);
  ASSERT_TRUE(err);
  EXPECT_EQ("Unknown command entry", err->message);
}

TEST(QuitCommand, LeavesWithStatusZero) {
  // The threadsafe style runs the binary again for the child process instead of continuing from a
  // bare fork, which matters when threads may be running. The client is created inside the
  // statement, so it exists only in the child that quits.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sktest::TestClient t;
        auto lock = t.Lock();
        Type(t.c, "quit");
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

/*
 * Runs the loading and saving of the configuration file through client on real files in a
 * temporary directory. Tests usually put a file in place, load it, change the record, save, and
 * compare the bytes, modes and directory entries on disk. LoadConfigNow takes the record's mutex
 * itself, so it has to run before a test locks the record, while saveConfig must be called with
 * that mutex held and gives it up while it writes. Other running copies are played by a second
 * client on the same environment, by forked children, or by the test holding the lock file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "client.h"
#include "config/parser.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace {

namespace fs = std::filesystem;

// Follows links and keeps the set-id and sticky bits, so a stray one fails a comparison. If stat
// fails, the zeroed struct gives 0 and the test goes on with the failure recorded.
mode_t Permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

// The test client with its configuration directory made and text written as the file.
struct WithFile : sktest::TestClient {
  // Only puts the file there: the record still holds the defaults until LoadConfigNow, so a test
  // can first change the mode or swap the file for a link. With a file present the load does not
  // take the first-start path.
  explicit WithFile(const std::string& text) {
    fs::create_directories(dir.Join("config"));
    sktest::WriteFile(Path(), text);
  }
  std::string Path() const { return dir.Join("config/.skerrivane.ini"); }
};

TEST(LoadConfig, FirstStartWritesTheDefaults) {
  sktest::TestClient t;
  // The umask fixes the modes checked below: 0777 less 022 is 0755 for the directory, 0666 less
  // 022 is 0644 for the file. It is process-wide, so it is put back before any check can leave the
  // test.
  const ::mode_t old_mask = ::umask(022);
  t.c.LoadConfigNow();
  ::umask(old_mask);

  const std::string dir = t.dir.Join("config");  // XDG_CONFIG_HOME of the test environment
  const std::string path = dir + "/.skerrivane.ini";
  EXPECT_EQ(path, t.c.ConfigPath());
  EXPECT_EQ(0755u, Permissions(dir));
  EXPECT_EQ(0644u, Permissions(path));

  const std::string text = sktest::ReadFile(path);
  ASSERT_TRUE(base::StartsWith(text, "\n[SETTINGS]\n")) << text;
  ASSERT_EQ('\n', text.back());
  // The heading with its two newlines is 12 bytes; taking 13 off the length also drops the last
  // newline, which would otherwise give an empty final element. The lines are sorted so that the
  // order of options in the file does not matter.
  std::vector<std::string> lines = base::Split(text.substr(12, text.size() - 13), "\n");
  std::sort(lines.begin(), lines.end());
  const std::vector<std::string> want = {
      "configlocation=" + dir,
      "defaultscheme=gopher",
      "homeurl=gopher://gopher.skerrivane.net:70/1/user-guide.map",
      "savelocation=" + t.dir.Join("save"),
      "searchengine=gopher://search.skerrivane.net:70/7/v2/vs",
      "showimages=true",
      "telnetcommand=telnet",
      "theme=normal",
      "tlscertificate=",
      "tlskey=",
      "webmode=none",
  };
  // An exact match also shows that empty bookmarks and pins add no section of their own to the
  // file.
  EXPECT_EQ(want, lines);
  EXPECT_TRUE(t.c.StartupNotice().empty());
}

TEST(LoadConfig, CreatesMissingParentsOfTheConfigDirectory) {
  sktest::FakeTerminal term;
  sktest::TempDir dir;
  // Three levels are missing here, a, a/b and a/b/cfg, so making just the last one would end the
  // start with exit code 3.
  const Environment env{.home = dir.Join("home"), .xdg_config_home = dir.Join("a/b/cfg")};
  client c(term, MakeDefaultOptions(env));
  c.LoadConfigNow();
  EXPECT_TRUE(fs::is_regular_file(dir.Join("a/b/cfg/.skerrivane.ini")));
}

// A value that is not allowed is not a parse error: the line is passed over, the option keeps its
// default or the value of an earlier line, and no notice appears.
TEST(LoadConfig, OptionLinesAreCheckedThenStoredAsWritten) {
  struct Case {
    std::string lines, option, want;
  };
  // The value starts after the first equals sign, so a=b survives inside an address. Blanks around
  // key and value go, and allowed values are matched in any case yet stored as typed, as LYNX
  // shows.
  const Case cases[] = {
      {"THEME=inverse\n", "theme", "inverse"},  // keys are matched in any case
      {"theme=Inverse\n", "theme", "Inverse"},  // values are not lower-cased
      {"theme=blue\n", "theme", "normal"},
      {"theme=color\ntheme=blue\n", "theme", "color"},  // an invalid line keeps the earlier one
      {"theme=inverse\ntheme=color\n", "theme", "color"},
      {"  webmode = LYNX  \n", "webmode", "LYNX"},
      {"homeurl=gopher://localhost/1/a=b\n", "homeurl", "gopher://localhost/1/a=b"},
      {"tlskey=\n", "tlskey", ""},
      {"savelocation=/Data\n", "savelocation", "/Data"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines);
    // The heading is in lower case here and in upper case elsewhere, so section names are covered
    // in both forms.
    WithFile t("\n[settings]\n" + k.lines);
    t.c.LoadConfigNow();
    EXPECT_EQ(k.want, t.c.Options[k.option]);
    EXPECT_TRUE(t.c.StartupNotice().empty());
  }
}

// ConfigPath is built from configlocation, so a value taken from the file would send the next save
// to another directory. Unknown keys never enter the record, and a save writes just the merged
// state, so they vanish from the file.
TEST(LoadConfig, IgnoresConfiglocationAndDropsUnknownKeysAtTheNextSave) {
  WithFile t("\n[SETTINGS]\nconfiglocation=/elsewhere\ncolour=yes\n");
  t.c.LoadConfigNow();
  auto lock = t.Lock();
  EXPECT_EQ(t.dir.Join("config"), t.c.Options["configlocation"]);
  EXPECT_EQ(0u, t.c.Options.count("colour"));
  // A Status holds a value when something went wrong, so ASSERT_FALSE on a save means that it
  // succeeded.
  ASSERT_FALSE(t.c.saveConfig());
  const std::string text = sktest::ReadFile(t.Path());
  EXPECT_NE(std::string::npos, text.find("\nconfiglocation=" + t.dir.Join("config") + "\n"));
  EXPECT_EQ(std::string::npos, text.find("colour"));
}

// Repeated bookmarks stay separate entries and the double blank inside a title is kept. The two
// hosts differ only in case, so they become one pin with the later value, CC:DD.
TEST(LoadConfig, LoadsBookmarksAndPinsInFileOrder) {
  WithFile t(
      "\n[BOOKMARKS]\nMy  page=gopher://localhost/1/\nMy  page=gopher://localhost/1/\n"
      "Other=gemini://h/x\n[CERTS]\nMyHost=AA:BB\nmyhost=CC:DD\n");
  t.c.LoadConfigNow();
  const std::vector<std::string> titles = {"My  page", "My  page", "Other"};
  EXPECT_EQ(titles, t.c.BookMarks.Titles);
  const std::vector<std::string> links = {"gopher://localhost/1/", "gopher://localhost/1/",
                                          "gemini://h/x"};
  EXPECT_EQ(links, t.c.BookMarks.Links);
  EXPECT_EQ(3, t.c.BookMarks.Length);
  const std::map<std::string, std::string> pins = {{"myhost", "CC:DD"}};
  EXPECT_EQ(pins, t.c.Certs.Pins());
}

TEST(LoadConfig, KeepsAnUnreadableFileAndSaysWhere) {
  struct Case {
    std::string text, error;
  };
  // Rows count from 1 and the empty first line is one of them, which puts the note on row 4. The
  // format has no comment lines, so a line without an equals sign is an error.
  const Case cases[] = {
      {"\n[SETTINGS]\ntheme=inverse\n# note\n[BOOKMARKS]\nx=gopher://h/1/\n",
       "Error on row 4: No value assigned to key"},
      {"\r\n[SETTINGS]\r\ntheme=inverse\r\n", "Error on row 1: Error on character '\\r'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error);
    WithFile t(k.text);
    t.c.LoadConfigNow();
    const std::string copy = t.Path() + ".unreadable";
    EXPECT_EQ(k.error + "; kept as .skerrivane.ini.unreadable", t.c.StartupNotice());
    EXPECT_EQ("normal", t.c.Options["theme"]);
    EXPECT_EQ(0, t.c.BookMarks.Length);
    // Start-up only copies the text aside; it is the next save that replaces the file.
    EXPECT_EQ(k.text, sktest::ReadFile(t.Path()));  // not replaced at start-up
    EXPECT_EQ(k.text, sktest::ReadFile(copy));

    // A later start with the file still unreadable keeps the first copy as it is.
    sktest::WriteFile(copy, "older copy");
    // The copy now holds other bytes than the file, so it does not count as a copy already kept,
    // and the new one goes to the next free name, ending in .1.
    client again(t.term, MakeDefaultOptions(t.env));
    again.LoadConfigNow();
    EXPECT_EQ("older copy", sktest::ReadFile(copy));
    EXPECT_EQ(k.text, sktest::ReadFile(copy + ".1"));
    EXPECT_EQ(k.error + "; kept as .skerrivane.ini.unreadable.1", again.StartupNotice());
  }
}

TEST(LoadConfig, TheCopyOfAnUnreadableFileHasItsPermissions) {
  struct Case {
    mode_t original, mask;
  };
  // The copy gets the original's bits exactly, whatever the umask.
  const Case cases[] = {{0600, 022}, {0640, 022}, {0644, 077}, {0400, 0}};
  // Under umask 077 a copy created with mode 0644 comes out as 0600, and only the fchmod after
  // creation restores 0644. With 0400 the copy is still filled, through the descriptor opened when
  // it was made.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << k.original << " umask " << k.mask);
    WithFile t("# my pins\n");
    ASSERT_EQ(0, ::chmod(t.Path().c_str(), k.original));
    const ::mode_t old_mask = ::umask(k.mask);
    t.c.LoadConfigNow();
    ::umask(old_mask);
    EXPECT_EQ(k.original, Permissions(t.Path() + ".unreadable"));
  }
}

TEST(LoadConfig, AnUnreadableFileIsCopiedOnce) {
  WithFile t("\n[SETTINGS]\n# note\n");
  t.c.LoadConfigNow();
  const std::string dir = t.dir.Join("config");
  const std::string copy = t.Path() + ".unreadable";
  // This file has the right kind of name but different bytes, so it must be neither reported as
  // the copy nor overwritten.
  sktest::WriteFile(copy + ".4", "an older copy");
  // Each start finds the same unreadable text already held by the first copy and names that one
  // instead of adding another.
  for (int start = 0; start < 3; ++start) {
    client again(t.term, MakeDefaultOptions(t.env));
    again.LoadConfigNow();
    EXPECT_EQ("Error on row 3: No value assigned to key; kept as .skerrivane.ini.unreadable",
              again.StartupNotice());
  }
  // The copy already there is found even past a gap in the numbers.
  fs::rename(copy, copy + ".2");
  client moved(t.term, MakeDefaultOptions(t.env));
  moved.LoadConfigNow();
  EXPECT_EQ("Error on row 3: No value assigned to key; kept as .skerrivane.ini.unreadable.2",
            moved.StartupNotice());
  // The whole listing is compared, so an extra copy under any name would show. The lock file was
  // left by the loads.
  EXPECT_EQ(
      (std::vector<std::string>{".skerrivane.ini", ".skerrivane.ini.lock",
                                ".skerrivane.ini.unreadable.2", ".skerrivane.ini.unreadable.4"}),
      sktest::DirEntries(dir));
}

TEST(SaveConfig, NeverSavesThroughALinkToAFileThatIsNoConfiguration) {
  WithFile t("\n[SETTINGS]\n");
  const std::string notes = t.dir.Join("home/notes.txt");
  const std::string text = "shopping\nmilk\n";
  sktest::WriteFile(notes, text);
  // The configuration's name becomes a link to a plain text file, as a mistaken ln -s would leave
  // it.
  fs::remove(t.Path());
  fs::create_symlink(notes, t.Path());
  t.c.LoadConfigNow();
  EXPECT_EQ("Error on row 1: No value assigned to key; the linked file is never saved over",
            t.c.StartupNotice());
  auto lock = t.Lock();
  ASSERT_TRUE(t.c.BookMarks.Add({"gopher://h/1/", "x"}));
  // The linked file is parsed before the lock is taken, so the refusal comes before a lock file
  // could appear beside notes.txt.
  base::Status err = t.c.saveConfig();
  ASSERT_TRUE(err);
  EXPECT_EQ("The linked file is not a configuration file, so nothing is saved to it", err->message);
  EXPECT_EQ(text, sktest::ReadFile(notes));
  EXPECT_TRUE(fs::is_symlink(t.Path()));
  // Nothing is left beside the file nor beside the link.
  EXPECT_EQ(std::vector<std::string>{"notes.txt"}, sktest::DirEntries(t.dir.Join("home")));
  EXPECT_EQ(std::vector<std::string>{".skerrivane.ini"}, sktest::DirEntries(t.dir.Join("config")));

  // A linked configuration made unreadable while running is refused the same way.
  sktest::WriteFile(notes, "\n[SETTINGS]\ntheme=inverse\n");
  // The refusal is decided afresh at each save and not remembered from start-up: once the link
  // leads to a readable configuration, the save goes through.
  ASSERT_FALSE(t.c.saveConfig());
  sktest::WriteFile(notes, text);
  err = t.c.saveConfig();
  ASSERT_TRUE(err);
  EXPECT_EQ(text, sktest::ReadFile(notes));
}

TEST(SaveConfig, RoundTripsOptionsBookmarksAndPins) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  {
    auto lock = t.Lock();
    t.c.Options["theme"] = "color";
    // The equals sign in the value checks that writing and reading back split the line at the same
    // place.
    t.c.Options["homeurl"] = "gemini://example.org/a=b";
    t.c.Options["telnetcommand"] = "telnet -E";
    // Add takes the address first and the title after it, the reverse of the order in the file.
    ASSERT_TRUE(t.c.BookMarks.Add({"gopher://localhost/1/", "My page"}));
    ASSERT_TRUE(t.c.BookMarks.Add({"gemini://h/x", "café"}));
    t.c.Certs.Add("example.org", "AA:BB:CC");
    ASSERT_FALSE(t.c.saveConfig());
  }
  const std::string text = sktest::ReadFile(t.c.ConfigPath());
  auto parsed = config::NewParser(text).Parse();
  ASSERT_TRUE(parsed) << parsed.error().message;

  OptionMap options;
  for (const config::KeyValue& kv : parsed->Settings) options[kv.Key] = kv.Value;
  // The file is compared with the record as it stands after the save, which has by then adopted
  // the merged state.
  EXPECT_EQ(t.c.Options, options);
  EXPECT_EQ(t.c.BookMarks.Titles, parsed->Bookmarks.Titles);
  EXPECT_EQ(t.c.BookMarks.Links, parsed->Bookmarks.Links);
  ASSERT_EQ(1u, parsed->Certs.size());
  EXPECT_EQ("example.org", parsed->Certs[0].Key);
  EXPECT_EQ("AA:BB:CC", parsed->Certs[0].Value);

  client again(t.term, MakeDefaultOptions(t.env));
  again.LoadConfigNow();
  // Taken only after the second client has loaded, since LoadConfigNow locks the same mutex.
  // Locking both in one scoped_lock avoids a deadlock over their order.
  std::scoped_lock lock(t.c.mu, again.mu);
  EXPECT_EQ(t.c.Options, again.Options);
  EXPECT_EQ(t.c.BookMarks.Titles, again.BookMarks.Titles);
  EXPECT_EQ(t.c.BookMarks.Links, again.BookMarks.Links);
  EXPECT_EQ(t.c.Certs.Pins(), again.Certs.Pins());
}

TEST(SaveConfig, KeepsThePermissionsOfAReplacedFile) {
  WithFile t("\n[SETTINGS]\n");
  ASSERT_EQ(0, ::chmod(t.Path().c_str(), 0600));
  auto lock = t.Lock();
  // A save puts a new file in the old one's place, so the mode has to be carried over; otherwise a
  // private file holding pins could become readable to others.
  ASSERT_FALSE(t.c.saveConfig());
  EXPECT_EQ(0600u, Permissions(t.Path()));
}

TEST(SaveConfig, WritesThroughASymbolicLink) {
  WithFile t("\n[SETTINGS]\n");
  const std::string real = t.dir.Join("dotfiles.ini");
  fs::rename(t.Path(), real);
  fs::create_symlink(real, t.Path());
  auto lock = t.Lock();
  t.c.Options["theme"] = "inverse";
  ASSERT_FALSE(t.c.saveConfig());
  // The save resolves the link and replaces the file it points to. Replacing at the link's own
  // path would turn the link into a plain file and leave the real one out of date.
  EXPECT_TRUE(fs::is_symlink(t.Path()));
  EXPECT_NE(std::string::npos, sktest::ReadFile(real).find("\ntheme=inverse\n"));
}

TEST(SaveConfig, FailureReportsTheSystemsReason) {
  struct Case {
    std::string name, error;
    void (*breakDir)(const std::string& dir);
  };
  // The directory is broken after the load, because only start-up creates it; a save does not make
  // it again and returns the system's error.
  const Case cases[] = {
      {"directory removed", "No such file or directory",
       [](const std::string& dir) { fs::remove_all(dir); }},
      {"a file in its place", "Not a directory",
       [](const std::string& dir) {
         fs::remove_all(dir);
         sktest::WriteFile(dir, "not a directory");
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sktest::TestClient t;
    t.c.LoadConfigNow();
    k.breakDir(t.dir.Join("config"));
    auto lock = t.Lock();
    base::Status err = t.c.saveConfig();
    ASSERT_TRUE(err);
    EXPECT_EQ(k.error, err->message);
  }
}

TEST(SaveConfig, AFailedWriteLeavesTheOldFileWhole) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  const std::string before = sktest::ReadFile(t.c.ConfigPath());
  auto lock = t.Lock();
  // This value alone is as long as the whole old file, so with the other lines the new text must
  // pass the limit set below.
  t.c.Options["homeurl"] = std::string(before.size(), 'x');
  base::Status err;
  {
    // The limit lasts just for this block, so it is lifted before the checks.
    sktest::FileSizeLimit limit(before.size());
    err = t.c.saveConfig();
  }
  ASSERT_TRUE(err);
  EXPECT_EQ("File too large", err->message);
  EXPECT_EQ(before, sktest::ReadFile(t.c.ConfigPath()));
  // No temporary is left; the lock file stays for the next save.
  EXPECT_EQ((std::vector<std::string>{".skerrivane.ini", ".skerrivane.ini.lock"}),
            sktest::DirEntries(t.dir.Join("config")));
}

TEST(LoadConfig, ExitsWhenTheDirectoryCannotBeMade) {
  // In this style the death test's child runs the test again from its beginning instead of going
  // on from a fork, so the setup above EXPECT_EXIT happens in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sktest::TestClient t;
  sktest::WriteFile(t.dir.Join("config"), "a file where the directory should be");
  EXPECT_EXIT(t.c.LoadConfigNow(), ::testing::ExitedWithCode(3), "");
}

// A terminal that also copies what is written to stderr, where a death test can see it.
struct EchoingTerminal : sktest::FakeTerminal {
  void Write(std::string_view bytes) override {
    FakeTerminal::Write(bytes);
    ::fwrite(bytes.data(), 1, bytes.size(), stderr);
  }
};

TEST(LoadConfig, ExitsWhenTheFileCannotBeRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name, reason;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"a directory", "Is a directory",
       [](const std::string& path) { fs::create_directories(path); }},
      // Refused rather than waited on.
      {"a FIFO", "Not a regular file",
       [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EchoingTerminal term;
    sktest::TempDir dir;
    const Environment env{.home = dir.Join("home"), .xdg_config_home = dir.Join("config")};
    // The directory has to exist so that the start gets past making it, which would exit with 3,
    // and reaches the reading of the file, which exits with 4.
    fs::create_directories(env.xdg_config_home);
    k.make(env.xdg_config_home + "/.skerrivane.ini");
    client c(term, MakeDefaultOptions(env));
    EXPECT_EXIT(c.LoadConfigNow(), ::testing::ExitedWithCode(4),
                "Error reading config file during bootup: " + k.reason);
  }
}

// The pid of a process that has ended.
pid_t DeadPid() {
  // The child leaves by _exit, so it runs no exit handlers and flushes no output inherited from
  // the test. Waiting for it matters: until it is reaped, an ended process still holds its pid and
  // can look alive.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(LoadConfig, TextAfterANulMakesTheFileUnreadable) {
  using namespace std::string_literals;
  struct Case {
    std::string text, notice;
    size_t bookmarks;
  };
  // The s suffix keeps the NUL bytes; a plain literal would end at the first one. In the first
  // case two newlines come before the NUL, so the error names row 3.
  const Case cases[] = {
      {"\n[SETTINGS]\n\0[BOOKMARKS]\nLost=gopher://h/1/\n"s,
       "Error on row 3: a NUL byte inside the file; kept as .skerrivane.ini.unreadable", 0},
      // Blanks and more NULs after it (a file padded with zeros) are the end of the file.
      {"\n[BOOKMARKS]\nKept=gopher://h/1/\n\0\0 \n\t\0"s, "", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.notice);
    WithFile t(k.text);
    t.c.LoadConfigNow();
    EXPECT_EQ(k.notice, t.c.StartupNotice());
    EXPECT_EQ(k.bookmarks, t.c.BookMarks.Titles.size());
    if (!k.notice.empty()) {
      // The copy must hold the bytes after the NUL too, as those are what a save would lose.
      EXPECT_EQ(k.text, sktest::ReadFile(t.Path() + ".unreadable"));
    }
  }
}

TEST(LoadConfig, SkipsALeadingByteOrderMark) {
  // The mark sits on the otherwise empty first row; left in place, that row would no longer be
  // empty for the parser.
  WithFile t("\xEF\xBB\xBF\n[SETTINGS]\ntheme=inverse\n");
  t.c.LoadConfigNow();
  EXPECT_EQ("", t.c.StartupNotice());
  EXPECT_EQ("inverse", t.c.Options["theme"]);
}

TEST(LoadConfig, TheNoticeOfAnUnreadableFileFitsAndNamesTheCopy) {
  // The parser's reason alone is 85 columns.
  WithFile t("[a[b]\n");
  t.c.LoadConfigNow();
  const std::string& notice = t.c.StartupNotice();
  // The tail takes 36 columns, which leaves 44 of the 80 for the reason: 43 characters and the
  // ellipsis. Code points are counted, not bytes, as the ellipsis alone is three bytes in UTF-8.
  EXPECT_LE(base::CountCodePoints(notice), 80u) << notice;
  EXPECT_TRUE(base::StartsWith(notice, "Error on row 1: Second left brace")) << notice;
  const std::string tail = "\u2026; kept as .skerrivane.ini.unreadable";
  EXPECT_EQ(tail, notice.substr(notice.size() - tail.size())) << notice;
}

TEST(LoadConfig, RemovesTheTemporariesOfCopiesNoLongerRunning) {
  WithFile t("\n[SETTINGS]\n");
  const std::string dead = std::to_string(DeadPid());
  const std::string stale = ".skerrivane-" + dead + "-1a2b.tmp";
  // The pid in the name decides: the test's own process is certainly running, so this file must
  // stay.
  const std::string live = ".skerrivane-" + std::to_string(::getpid()) + "-1a2b.tmp";
  // Two sweeps are covered: the configuration directory before the file is read, and the save
  // directory after it, once savelocation is known.
  for (const std::string& dir : {t.dir.Join("config"), t.dir.Join("save")}) {
    sktest::WriteFile(dir + "/" + stale, "\n[SETTINGS]\n[BOOKMARKS]\nold=copy\n");
    sktest::WriteFile(dir + "/" + live, "in use");
  }
  t.c.LoadConfigNow();
  for (const std::string& dir : {t.dir.Join("config"), t.dir.Join("save")}) {
    EXPECT_FALSE(fs::exists(dir + "/" + stale)) << dir;
    EXPECT_TRUE(fs::exists(dir + "/" + live)) << dir;
  }
}

// Starts another copy of the program on the same configuration file.
struct OtherCopy {
  explicit OtherCopy(const sktest::TestClient& t) : c(term, MakeDefaultOptions(t.env)) {
    c.LoadConfigNow();
  }
  // Declared before the client so that it is built first and destroyed last, since the client is
  // handed it.
  sktest::FakeTerminal term;
  client c;
};

TEST(SaveConfig, TwoCopiesKeepEachOthersChanges) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  // Loads before either side changes anything, so both copies start from the same remembered
  // state.
  OtherCopy other(t);
  // The other copy's record is locked only while it is used: a save lets go of its own record
  // while it writes, and takes it again.
  auto lock = t.Lock();

  ASSERT_TRUE(t.c.BookMarks.Add({"gopher://a/1/", "Mine"}));
  ASSERT_FALSE(t.c.saveConfig());
  {
    std::scoped_lock theirs(other.c.mu);
    ASSERT_TRUE(other.c.BookMarks.Add({"gopher://b/1/", "Theirs"}));
    other.c.Options["theme"] = "color";
    other.c.Certs.Add("pinned.example", "AA:BB");
    // This copy never saw Mine, so the merge takes it from the disk and the file now lists Mine,
    // then Theirs.
    ASSERT_FALSE(other.c.saveConfig());
  }

  // The first copy's next save neither drops the other's bookmark, theme and pin nor brings back
  // what it deleted itself.
  ASSERT_TRUE(t.c.BookMarks.Delete(0));
  t.c.Options["webmode"] = "lynx";
  // The remembered state holds Mine, the record holds no bookmark, and the disk holds Mine and
  // Theirs: the merge removes Mine as deleted here and keeps Theirs. The theme was not touched
  // here, so the disk's color wins.
  ASSERT_FALSE(t.c.saveConfig());

  const std::string text = sktest::ReadFile(t.c.ConfigPath());
  auto parsed = config::NewParser(text).Parse();
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(std::vector<std::string>{"Theirs"}, parsed->Bookmarks.Titles);
  EXPECT_NE(std::string::npos, text.find("\ntheme=color\n"));
  EXPECT_NE(std::string::npos, text.find("\nwebmode=lynx\n"));
  EXPECT_NE(std::string::npos, text.find("[CERTS]\npinned.example=AA:BB\n"));
  // The copy that saved last also shows what the other one did.
  EXPECT_EQ(std::vector<std::string>{"Theirs"}, t.c.BookMarks.Titles);
  EXPECT_EQ(1, t.c.BookMarks.Length);
  EXPECT_EQ("color", t.c.Options["theme"]);
  EXPECT_TRUE(t.c.Certs.Exists("pinned.example"));

  // The other copy purges its pin: gone from the file, the first copy's changes kept.
  std::scoped_lock theirs(other.c.mu);
  ASSERT_FALSE(other.c.Certs.Purge("pinned.example"));
  ASSERT_FALSE(other.c.saveConfig());
  const std::string after = sktest::ReadFile(t.c.ConfigPath());
  EXPECT_EQ(std::string::npos, after.find("[CERTS]"));
  EXPECT_NE(std::string::npos, after.find("\nwebmode=lynx\n"));
  // Mine is gone here too: this copy did not change it, so its absence from the disk is followed.
  EXPECT_EQ(std::vector<std::string>{"Theirs"}, other.c.BookMarks.Titles);
}

// The configuration's lock, taken as another copy of the program would take it.
base::UniqueFd HoldConfigLock(const std::string& path) {
  // Opened without O_CREAT, so a load must have left the lock file already. An flock belongs to
  // the open file and not to the process, so it also holds off a client in this same process,
  // until the descriptor is closed.
  base::UniqueFd held(::open((path + ".lock").c_str(), O_RDWR));
  EXPECT_TRUE(held.valid());
  EXPECT_EQ(0, ::flock(held.get(), LOCK_EX));
  return held;
}

// A save of a new bookmark "Mine", on a thread of its own, as a command would start it.
std::thread SaveABookmark(sktest::TestClient& t) {
  // The thread refers to t, so the caller must join it before t goes out of scope.
  return std::thread([&t] {
    auto lock = t.Lock();
    (void)t.c.BookMarks.Add({"gopher://a/1/", "Mine"});
    EXPECT_FALSE(t.c.saveConfig());
  });
}

TEST(SaveConfig, WaitsForTheLockAndMergesWhatWasWrittenMeanwhile) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  const std::string path = t.c.ConfigPath();
  base::UniqueFd held = HoldConfigLock(path);
  std::thread saver = SaveABookmark(t);
  // Another copy, holding the lock, writes its bookmark; only then may the save read the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Written while the lock is held, as a real copy would do. The pause above only gives the save
  // time to start waiting; a slower thread would still read the file after this write. It stays
  // far below the five seconds a save waits.
  sktest::WriteFile(path, sktest::ReadFile(path) + "[BOOKMARKS]\nTheirs=gopher://b/1/\n");
  held.reset();
  saver.join();

  auto parsed = config::NewParser(sktest::ReadFile(path)).Parse();
  ASSERT_TRUE(parsed);
  // Bookmarks from the disk come first and those added here follow.
  EXPECT_EQ((std::vector<std::string>{"Theirs", "Mine"}), parsed->Bookmarks.Titles);
}

TEST(SaveConfig, LeavesTheRecordFreeWhileWaitingAndKeepsChangesMadeMeanwhile) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  const std::string path = t.c.ConfigPath();
  base::UniqueFd held = HoldConfigLock(path);
  std::thread saver = SaveABookmark(t);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // While the save waits for the other copy, the record is free, and what changes in it then
  // is neither lost nor left unsaved.
  // Polled with try_lock: ThreadSanitizer does not see the clock-based wait of try_lock_for.
  bool free = false;
  // Tries for about a second, which with the pause before it stays within the save's five-second
  // wait, so a record that is never freed shows as a failure and not as a hang.
  for (int i = 0; i < 100 && !free; ++i) {
    free = t.c.mu.try_lock();
    if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The outcome is checked only after the join: leaving the test with the thread still joinable
  // would end the whole program.
  if (free) {
    (void)t.c.BookMarks.Add({"gopher://c/1/", "Meanwhile"});
    t.c.Options["theme"] = "color";
    t.c.Certs.Add("new.example", "AA:BB");
    t.c.mu.unlock();
  }
  sktest::WriteFile(path, sktest::ReadFile(path) + "[BOOKMARKS]\nTheirs=gopher://b/1/\n");
  held.reset();
  saver.join();
  ASSERT_TRUE(free);

  // The first round puts Mine after Theirs. Meanwhile came into the record during that write, so
  // it is merged on top, and since the result differs from the file a second round writes it.
  const std::vector<std::string> titles = {"Theirs", "Mine", "Meanwhile"};
  const std::string text = sktest::ReadFile(path);
  auto parsed = config::NewParser(text).Parse();
  ASSERT_TRUE(parsed);
  EXPECT_NE(std::string::npos, text.find("\ntheme=color\n"));
  EXPECT_EQ(titles, parsed->Bookmarks.Titles);
  ASSERT_EQ(1u, parsed->Certs.size());
  EXPECT_EQ("new.example", parsed->Certs[0].Key);
  auto lock = t.Lock();
  EXPECT_EQ(titles, t.c.BookMarks.Titles);
  EXPECT_EQ(3, t.c.BookMarks.Length);
  EXPECT_EQ("color", t.c.Options["theme"]);
  EXPECT_TRUE(t.c.Certs.Exists("new.example"));
}

TEST(SaveConfig, ManyCopiesSavingAtOnceLoseNothing) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  constexpr int kCopies = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kCopies; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      sktest::FakeTerminal term;
      client c(term, MakeDefaultOptions(t.env));
      c.LoadConfigNow();
      std::scoped_lock lock(c.mu);
      for (int n = 0; n < 5; ++n) {
        (void)c.BookMarks.Add(
            {"gopher://h/1/", "copy" + std::to_string(i) + "-" + std::to_string(n)});
        // The child always leaves by _exit, so it never runs the destructors of objects it shares
        // with the parent, nor the tests that follow.
        if (c.saveConfig()) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto parsed = config::NewParser(sktest::ReadFile(t.c.ConfigPath())).Parse();
  ASSERT_TRUE(parsed);
  std::set<std::string> titles(parsed->Bookmarks.Titles.begin(), parsed->Bookmarks.Titles.end());
  // Eight copies with five titles each make 40. The set's size shows that none was lost, the
  // list's size below that none was written twice.
  EXPECT_EQ(static_cast<size_t>(kCopies * 5), titles.size());
  EXPECT_EQ(static_cast<size_t>(kCopies * 5), parsed->Bookmarks.Titles.size());
}

TEST(SaveConfig, KeepsAFileMadeUnreadableWhileRunning) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  const std::string edited = "\n[SETTINGS]\n# my note\n[BOOKMARKS]\nHand=gopher://h/1/\n";
  sktest::WriteFile(t.c.ConfigPath(), edited);
  auto lock = t.Lock();
  // The file is not a link, so unreadable text does not stop the save: it is copied aside first
  // and then replaced with this copy's state.
  ASSERT_FALSE(t.c.saveConfig());
  EXPECT_EQ(edited, sktest::ReadFile(t.c.ConfigPath() + ".unreadable"));
  // Kept once: the next save finds the file readable again.
  ASSERT_FALSE(t.c.saveConfig());
  EXPECT_FALSE(fs::exists(t.c.ConfigPath() + ".unreadable.1"));
}


TEST(SaveConfig, WritesInPlaceWhereNoTemporaryCanBeMade) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  const std::string dir = t.dir.Join("config"), path = t.c.ConfigPath();
  // With the lock file gone and no way to create another, the lock has to fall back to the
  // configuration file itself.
  fs::remove(path + ".lock");
  // The user may write the file but not the directory it is in.
  ASSERT_EQ(0, ::chmod(t.dir.path().c_str(), 0755));
  // Mode 0555 lets the directory be searched but no entry be added, which rules out both a lock
  // file and a temporary. It is set back to 0755 at the end, as entries cannot be removed without
  // write permission.
  ASSERT_EQ(0, ::chmod(dir.c_str(), 0555));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
  auto lock = t.Lock();
  t.c.Options["theme"] = "inverse";
  // Permission bits do not hold root back, so the save runs without privileges and reports its
  // outcome as 0 or 1.
  EXPECT_EQ(0, sktest::RunUnprivileged([&] { return t.c.saveConfig() ? 1 : 0; }));
  EXPECT_NE(std::string::npos, sktest::ReadFile(path).find("\ntheme=inverse\n"));
  EXPECT_EQ(std::vector<std::string>{".skerrivane.ini"}, sktest::DirEntries(dir));

  // When the file is not writable either, the system's reason comes back.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  // Mode 0644 still lets the file be read, so the save gets as far as writing before it is
  // refused.
  EXPECT_EQ(0, sktest::RunUnprivileged([&] {
              base::Status err = t.c.saveConfig();
              return err && err->message == "Permission denied" ? 0 : 1;
            }));
  ::chmod(dir.c_str(), 0755);
}

}  // namespace

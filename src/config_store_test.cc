#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "client.h"
#include "config/parser.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace {

namespace fs = std::filesystem;

mode_t Permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The test client with its configuration directory made and text written as the file.
struct WithFile : sktest::TestClient {
  explicit WithFile(const std::string& text) {
    fs::create_directories(dir.Join("config"));
    sktest::WriteFile(Path(), text);
  }
  std::string Path() const { return dir.Join("config/.skerrivane.ini"); }
};

TEST(LoadConfig, FirstStartWritesTheDefaults) {
  sktest::TestClient t;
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
  EXPECT_EQ(want, lines);
  EXPECT_TRUE(t.c.StartupNotice().empty());
}

TEST(LoadConfig, CreatesMissingParentsOfTheConfigDirectory) {
  sktest::FakeTerminal term;
  sktest::TempDir dir;
  const Environment env{dir.Join("home"), dir.Join("a/b/cfg")};
  client c(term, MakeDefaultOptions(env));
  c.LoadConfigNow();
  EXPECT_TRUE(fs::is_regular_file(dir.Join("a/b/cfg/.skerrivane.ini")));
}

TEST(LoadConfig, OptionLinesAreCheckedThenStoredAsWritten) {
  struct Case {
    std::string lines, option, want;
  };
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
    WithFile t("\n[settings]\n" + k.lines);
    t.c.LoadConfigNow();
    EXPECT_EQ(k.want, t.c.Options[k.option]);
    EXPECT_TRUE(t.c.StartupNotice().empty());
  }
}

TEST(LoadConfig, IgnoresConfiglocationAndDropsUnknownKeysAtTheNextSave) {
  WithFile t("\n[SETTINGS]\nconfiglocation=/elsewhere\ncolour=yes\n");
  t.c.LoadConfigNow();
  auto lock = t.Lock();
  EXPECT_EQ(t.dir.Join("config"), t.c.Options["configlocation"]);
  EXPECT_EQ(0u, t.c.Options.count("colour"));
  ASSERT_FALSE(t.c.saveConfig());
  const std::string text = sktest::ReadFile(t.Path());
  EXPECT_NE(std::string::npos, text.find("\nconfiglocation=" + t.dir.Join("config") + "\n"));
  EXPECT_EQ(std::string::npos, text.find("colour"));
}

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
    EXPECT_EQ(k.text, sktest::ReadFile(t.Path()));  // not replaced at start-up
    EXPECT_EQ(k.text, sktest::ReadFile(copy));

    // A later start with the file still unreadable keeps the first copy as it is.
    sktest::WriteFile(copy, "older copy");
    client again(t.term, MakeDefaultOptions(t.env));
    again.LoadConfigNow();
    EXPECT_EQ("older copy", sktest::ReadFile(copy));
    EXPECT_EQ(k.text, sktest::ReadFile(copy + ".1"));
    EXPECT_EQ(k.error + "; kept as .skerrivane.ini.unreadable.1", again.StartupNotice());
  }
}

TEST(SaveConfig, RoundTripsOptionsBookmarksAndPins) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  {
    auto lock = t.Lock();
    t.c.Options["theme"] = "color";
    t.c.Options["homeurl"] = "gemini://example.org/a=b";
    t.c.Options["telnetcommand"] = "telnet -E";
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
  EXPECT_EQ(t.c.Options, options);
  EXPECT_EQ(t.c.BookMarks.Titles, parsed->Bookmarks.Titles);
  EXPECT_EQ(t.c.BookMarks.Links, parsed->Bookmarks.Links);
  ASSERT_EQ(1u, parsed->Certs.size());
  EXPECT_EQ("example.org", parsed->Certs[0].Key);
  EXPECT_EQ("AA:BB:CC", parsed->Certs[0].Value);

  client again(t.term, MakeDefaultOptions(t.env));
  again.LoadConfigNow();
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
  EXPECT_TRUE(fs::is_symlink(t.Path()));
  EXPECT_NE(std::string::npos, sktest::ReadFile(real).find("\ntheme=inverse\n"));
}

TEST(SaveConfig, FailureReportsTheSystemsReason) {
  struct Case {
    std::string name, error;
    void (*breakDir)(const std::string& dir);
  };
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

// Writes beyond this many bytes fail with EFBIG while the guard lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST(SaveConfig, AFailedWriteLeavesTheOldFileWhole) {
  sktest::TestClient t;
  t.c.LoadConfigNow();
  const std::string before = sktest::ReadFile(t.c.ConfigPath());
  auto lock = t.Lock();
  t.c.Options["homeurl"] = std::string(before.size(), 'x');
  base::Status err;
  {
    FileSizeLimit limit(before.size());
    err = t.c.saveConfig();
  }
  ASSERT_TRUE(err);
  EXPECT_EQ("File too large", err->message);
  EXPECT_EQ(before, sktest::ReadFile(t.c.ConfigPath()));
  EXPECT_EQ(std::vector<std::string>{".skerrivane.ini"}, DirectoryEntries(t.dir.Join("config")));
}

TEST(LoadConfig, ExitsWhenTheDirectoryCannotBeMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sktest::TestClient t;
  sktest::WriteFile(t.dir.Join("config"), "a file where the directory should be");
  EXPECT_EXIT(t.c.LoadConfigNow(), ::testing::ExitedWithCode(3), "");
}

TEST(LoadConfig, ExitsWhenTheFileCannotBeReadNorWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sktest::TestClient t;
  fs::create_directories(t.dir.Join("config/.skerrivane.ini"));  // a directory in its place
  EXPECT_EXIT(t.c.LoadConfigNow(), ::testing::ExitedWithCode(4), "");
}

}  // namespace

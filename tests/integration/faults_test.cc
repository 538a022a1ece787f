// Real faults around the files the program keeps and writes: a copy killed at random moments
// while it saves the configuration, a disk that fills up during a save or a download, and a
// configuration directory the user may not write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "client.h"
#include "config/parser.h"
#include "integration/hostile_server.h"
#include "integration/saver_states.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The saver running on dir, once it has loaded the file; reads its reports.
struct Saver {
  pid_t pid = -1;
  base::UniqueFd out;
  // Waits for the report of n more lines.
  bool Lines(int n) {
    char buf[256];
    while (n > 0) {
      const ssize_t got = ::read(out.get(), buf, sizeof buf);
      if (got <= 0) return false;
      n -= static_cast<int>(std::count(buf, buf + got, '\n'));
    }
    return true;
  }
};

Saver StartSaver(const std::string& dir, int marks) {
  Saver s;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string count = std::to_string(marks);
  std::vector<char*> argv = {const_cast<char*>(SK_CONFIG_SAVER), const_cast<char*>(dir.c_str()),
                             const_cast<char*>(count.c_str()), nullptr};
  const int rc = ::posix_spawn(&s.pid, SK_CONFIG_SAVER, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  s.out.reset(out[0]);
  if (rc != 0) s.pid = -1;
  if (s.pid > 0 && !s.Lines(1)) s.pid = -1;  // "ready"
  return s;
}

// Which whole state the file holds: 'A', 'B', 'D' (the defaults a first start writes), or '?'
// with why.
char StateOf(const std::string& text, int marks, std::string* why) {
  auto parsed = config::Parser(text).Parse();
  if (!parsed) {
    *why = parsed.error().message;
    return '?';
  }
  std::string theme;
  for (const config::KeyValue& kv : parsed->Settings) {
    if (kv.Key == "theme") theme = kv.Value;
  }
  const auto& titles = parsed->Bookmarks.Titles;
  const auto& links = parsed->Bookmarks.Links;
  if (titles.empty() && theme == "normal") return 'D';
  const char state = theme == "normal" ? 'A' : theme == "inverse" ? 'B' : '?';
  const size_t expected = static_cast<size_t>(marks) + (state == 'B' ? 1 : 0);
  if (state == '?' || titles.size() != expected || links.size() != titles.size()) {
    *why = "theme " + theme + " with " + std::to_string(titles.size()) + " bookmarks";
    return '?';
  }
  for (int i = 0; i < marks; ++i) {
    if (titles[i] != sktest::SaverTitle(i) || links[i] != sktest::SaverLink(i)) {
      *why = "bookmark " + std::to_string(i) + " is " + titles[i] + " " + links[i];
      return '?';
    }
  }
  if (state == 'B' && links.back() != sktest::kSaverExtra) {
    *why = "the last bookmark is " + links.back();
    return '?';
  }
  return state;
}

std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> temps;
  for (const std::string& name : sktest::DirEntries(dir)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") temps.push_back(name);
  }
  return temps;
}

struct KillCase {
  const char* name;
  int bookmarks;
  int kills;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledWhileSaving : public testing::TestWithParam<KillCase> {};

TEST_P(KilledWhileSaving, TheFileHoldsAWholeStateAndTheNextStartSweepsTheTemporaries) {
  const KillCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A killed saver reports nothing to a sanitizer, and a sanitized one loads and saves a large
  // file so slowly that only a handful of kills would fit.
  if (c.bookmarks > 1000) GTEST_SKIP() << "slow under the sanitizers";
#endif
  sktest::TempDir tmp;
  const std::string dir = tmp.Join("config");
  const std::string file = dir + "/.skerrivane.ini";
  fs::create_directories(dir);
  std::mt19937 random(20261220);
  std::uniform_real_distribution<double> part(0.0, 2.0);
  int left_temporaries = 0;  // kills that caught a save between its temporary and the rename
  std::string seen;
  // Slow builds (the sanitizers) stop early, after a few kills at least.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  int kills = 0;
  for (int i = 0; i < c.kills && (i < 3 || std::chrono::steady_clock::now() < give_up); ++i) {
    ++kills;
    // Each start sweeps what the kill before it left (and then makes temporaries of its own).
    const std::vector<std::string> left = Temporaries(dir);
    Saver saver = StartSaver(dir, c.bookmarks);
    const pid_t pid = saver.pid;
    ASSERT_GT(pid, 0);
    for (const std::string& name : left) EXPECT_FALSE(fs::exists(dir + "/" + name)) << name;
    // The kill comes anywhere in the two saves after the one that is timed, whatever the speed
    // of this build.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(saver.Lines(1));
    const auto save = std::chrono::steady_clock::now() - begin;
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(save * part(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself with " << status;
    std::string why;
    const char state = StateOf(sktest::ReadFile(file), c.bookmarks, &why);
    ASSERT_NE('?', state) << "kill " << i << ": " << why;
    if (seen.find(state) == std::string::npos) seen += state;
    if (!Temporaries(dir).empty()) ++left_temporaries;
  }
  // Both states were caught on disk, so the kills really came while saves ran.
  EXPECT_NE(std::string::npos, seen.find('A'));
  EXPECT_NE(std::string::npos, seen.find('B'));
  std::printf("%d kills, states seen %s, %d left a temporary behind\n", kills, seen.c_str(),
              left_temporaries);

  // The next start sweeps whatever the last kill left, and loads a whole state.
  sktest::FakeTerminal term;
  client next(term, MakeDefaultOptions(Environment{tmp.path(), dir}));
  next.LoadConfigNow();
  EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir));
  auto lock = std::unique_lock(next.mu);
  EXPECT_LE(static_cast<size_t>(c.bookmarks), next.BookMarks.Titles.size());
  EXPECT_EQ("", next.StartupNotice());
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledWhileSaving,
                         testing::Values(KillCase{"SmallFile", 3, 240},
                                         KillCase{"TwentyThousandBookmarks", 20000, 60}),
                         [](const auto& param) { return std::string(param.param.name); });


// Types a command line into the client as the user would.
void Type(sktest::TestClient& t, const std::string& line) {
  t.term.QueueInput(":");
  t.term.QueueInput(line + "\n");
  t.c.TakeControlInput();
}

std::string MessageOf(sktest::TestClient& t) {
  auto lock = t.Lock();
  return (t.c.MessageIsErr ? "error: " : "") + t.c.Message;
}

// A configuration with some bookmarks, loaded; the file's bytes before the fault.
std::string Prepare(sktest::TestClient& t) {
  t.c.LoadConfigNow();
  for (int i = 0; i < 20; ++i)
    Type(t, "add gopher://host.example/1/" + std::to_string(i) + " mark");
  return sktest::ReadFile(t.c.ConfigPath());
}

TEST(FullDisk, ASaveFailsClearlyAndLeavesTheOldFileByteForByte) {
  sktest::TestClient t;
  const std::string before = Prepare(t);
  const std::string dir = t.dir.Join("config");
  {
    sktest::FileSizeLimit full(before.size());
    Type(t, "add gopher://host.example/1/one-more one more");
  }
  EXPECT_EQ("error: Error saving bookmark to file: File too large", MessageOf(t));
  EXPECT_EQ(before, sktest::ReadFile(t.c.ConfigPath()));
  EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir));
  // The bookmark stays in memory, and the next save that fits writes it.
  Type(t, "set theme inverse");
  EXPECT_NE(std::string::npos, sktest::ReadFile(t.c.ConfigPath()).find("one-more"));
}

TEST(FullDisk, ASaveInPlaceFailsBeforeTouchingTheFile) {
  // The user may write the file but not its directory, so no temporary can be made beside it
  // and the file is written in place.
  sktest::TestClient t;
  const std::string before = Prepare(t);
  const std::string dir = t.dir.Join("config"), path = t.c.ConfigPath();
  fs::remove(path + ".lock");
  ASSERT_EQ(0, ::chmod(t.dir.path().c_str(), 0755));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
  ASSERT_EQ(0, ::chmod(dir.c_str(), 0555));
  // The options come first in the file, so a change there differs from the first byte on.
  EXPECT_EQ(0, sktest::RunUnprivileged([&] {
              sktest::FileSizeLimit full(before.size());
              Type(t, "set theme inverse");
              return MessageOf(t) ==
                             "error: Value set, but error saving config to file: File too large"
                         ? 0
                         : 1;
            }));
  EXPECT_EQ(before, sktest::ReadFile(path));
  // A shorter file still fits where the old one was.
  EXPECT_EQ(0, sktest::RunUnprivileged([&] {
              sktest::FileSizeLimit full(before.size());
              Type(t, "delete 0");
              return MessageOf(t).rfind("error", 0) == 0 ? 1 : 0;
            }));
  const std::string after = sktest::ReadFile(path);
  EXPECT_LT(after.size(), before.size());
  EXPECT_EQ(std::string::npos, after.find("gopher://host.example/1/0\n"));
  EXPECT_TRUE(config::Parser(after).Parse());
  ::chmod(dir.c_str(), 0755);
}

TEST(FullDisk, ADownloadFailsClearlyAndLeavesNoPartialFile) {
  sktest::HostileServer server([](sktest::Peer& p) {
    p.ReadRequest();
    p.Send(std::string(1 << 20, 'z'));
  });
  sktest::TestClient t;
  const std::string save = t.dir.Join("save");
  {
    sktest::FileSizeLimit full(64 << 10);
    t.c.VisitNow("gopher://127.0.0.1:" + server.Port() + "/9/big.bin");
  }
  EXPECT_EQ("error: Error writing file: File too large", MessageOf(t));
  EXPECT_EQ(std::vector<std::string>{}, sktest::DirEntries(save));
  // With room, the same download is saved whole.
  t.c.VisitNow("gopher://127.0.0.1:" + server.Port() + "/9/big.bin");
  EXPECT_EQ(std::vector<std::string>{"big.bin"}, sktest::DirEntries(save));
  EXPECT_EQ(size_t{1} << 20, fs::file_size(save + "/big.bin"));
}

TEST(ReadOnlyConfigDirectory, StartsWithTheFileAndReportsEverySaveThatCannotBeWritten) {
  sktest::TestClient t;
  const std::string before = Prepare(t);
  const std::string dir = t.dir.Join("config"), path = t.c.ConfigPath();
  ASSERT_EQ(0, ::chmod(t.dir.path().c_str(), 0755));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  ASSERT_EQ(0, ::chmod(dir.c_str(), 0555));
  EXPECT_EQ(0, sktest::RunUnprivileged([&] {
              // A second copy starts from the file it can read but not replace.
              sktest::TestClient other;
              other.c.Options["configlocation"] = dir;
              other.c.LoadConfigNow();
              if (auto lock = other.Lock(); other.c.BookMarks.Titles.size() != 20) return 1;
              Type(other, "add gopher://host.example/1/new new");
              if (MessageOf(other) != "error: Error saving bookmark to file: Permission denied") {
                return 2;
              }
              // The bookmark is kept in memory and shown.
              if (auto lock = other.Lock(); other.c.BookMarks.Titles.size() != 21) return 3;
              return 0;
            }));
  EXPECT_EQ(before, sktest::ReadFile(path));
  EXPECT_EQ((std::vector<std::string>{".skerrivane.ini", ".skerrivane.ini.lock"}),
            sktest::DirEntries(dir));
  ::chmod(dir.c_str(), 0755);
}

}  // namespace

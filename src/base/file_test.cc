/*
 * Exercises the file helpers against a real file system, with each test working in temporary
 * directories of its own. Failures are provoked rather than simulated: a file-size limit cuts
 * writes short, links, directories and FIFOs stand where a file is expected, and a reaped child
 * supplies the pid of an ended owner. After a failed write the tests list the directory as well as
 * checking the error, because a leftover temporary or partial file would otherwise go unnoticed.
 * The umask and the size limits affect the whole process, so they are held just around the call
 * under test.
 */
#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The pid of a process that has ended.
pid_t DeadPid() {
  const pid_t pid = ::fork();
  // _exit ends the child at once, without running the exit handlers or flushing the output buffers
  // it shares by copy with the test program.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // The wait above matters: until it is reaped, an ended child still answers kill(pid, 0) and
  // would count as running.
  return pid;
}

TEST(ReadFile, ReadsRegularFilesAndRefusesTheRest) {
  sktest::TempDir d;
  // The explicit length keeps the zero byte and what follows it; a plain literal would stop after
  // "one".
  sktest::WriteFile(d.Join("a.txt"), std::string("one\0two", 7));
  fs::create_symlink(d.Join("a.txt"), d.Join("link"));
  auto got = base::ReadFile(d.Join("link"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(std::string("one\0two", 7), *got);

  auto missing = base::ReadFile(d.Join("nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ("No such file or directory", missing.error().message);
  EXPECT_EQ(ENOENT, missing.error().code);

  auto dir = base::ReadFile(d.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ("Is a directory", dir.error().message);

  // A FIFO with no writer would block an ordinary open for ever.
  ASSERT_EQ(0, ::mkfifo(d.Join("fifo").c_str(), 0644));
  auto fifo = base::ReadFile(d.Join("fifo"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ("Not a regular file", fifo.error().message);
  // Reading this device would never reach an end; it is refused by its type, before any read.
  auto device = base::ReadFile("/dev/zero");
  ASSERT_FALSE(device);
  EXPECT_EQ("Not a regular file", device.error().message);
}

TEST(ReadFile, KeepsWithinTheBound) {
  sktest::TempDir d;
  sktest::WriteFile(d.Join("ten"), "0123456789");
  // The bound is inclusive: ten bytes pass a limit of 10, and with 9 the size found at open is
  // already too large.
  EXPECT_EQ("0123456789", *base::ReadFile(d.Join("ten"), 10));
  auto over = base::ReadFile(d.Join("ten"), 9);
  ASSERT_FALSE(over);
  EXPECT_EQ("The file is larger than 9 bytes", over.error().message);
  // Pseudo-files report no size: they are read to their end, and the bound still holds.
  auto status = base::ReadFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_NE(std::string::npos, status->find("Name:"));
  // With a reported size of 0, up to 16 + 1 = 17 bytes are asked for; getting the 17th is what
  // proves the file too large.
  auto small = base::ReadFile("/proc/self/status", 16);
  ASSERT_FALSE(small);
  EXPECT_EQ("The file is larger than 16 bytes", small.error().message);
}

TEST(CreateFree, TakesTheFirstFreeNameAndNeverAnExistingOne) {
  sktest::TempDir d;
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    // The doubled slash and the "./" must not show in the resulting paths, which are compared
    // below with plainly joined ones.
    auto f = base::CreateFree(d.path() + "//", "./report.pdf");
    ASSERT_TRUE(f) << f.error().message;
    got.push_back(f->path);
  }
  EXPECT_EQ((std::vector<std::string>{d.Join("report.pdf"), d.Join("report.pdf.1"),
                                      d.Join("report.pdf.2")}),
            got);

  // A dangling link is a taken name, and is never written through.
  fs::create_symlink(d.Join("target"), d.Join("link"));
  // An exclusive create fails with EEXIST on a symbolic link even when its target is missing, so
  // the search moves on to link.1.
  auto past_link = base::CreateFree(d.path(), "link");
  ASSERT_TRUE(past_link);
  EXPECT_EQ(d.Join("link.1"), past_link->path);
  EXPECT_FALSE(fs::exists(d.Join("target")));

  // An empty name is the directory itself, which exists.
  auto empty = base::CreateFree(d.path(), "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(d.Join(".1"), empty->path);

  // A free name itself is taken before any numbered one, even past one that exists.
  sktest::WriteFile(d.Join("gap.1"), "x");
  auto before_gap = base::CreateFree(d.path(), "gap");
  ASSERT_TRUE(before_gap);
  EXPECT_EQ(d.Join("gap"), before_gap->path);

  auto no_dir = base::CreateFree(d.Join("missing"), "x");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ("No such file or directory", no_dir.error().message);
}

TEST(CreateFree, AppliesTheUmaskToTheMode) {
  sktest::TempDir d;
  const mode_t old = ::umask(027);
  // The umask clears group write and all bits for others: 0644 less 027 leaves 0640. It is put
  // back before any assertion can leave the test.
  auto f = base::CreateFree(d.path(), "x", 0644);
  ::umask(old);
  ASSERT_TRUE(f);
  struct stat st {};
  ASSERT_EQ(0, ::stat(f->path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST(WriteAndClose, RemovesThePartialFileOnFailure) {
  sktest::TempDir d;
  auto f = base::CreateFree(d.path(), "big");
  ASSERT_TRUE(f);
  base::Status err;
  {
    sktest::FileSizeLimit limit(10);
    // 100 bytes cannot fit under the limit of 10, so WriteAll reports EFBIG and the file created
    // above has to be unlinked.
    err = base::WriteAndClose(*f, std::string(100, 'x'));
  }
  ASSERT_TRUE(err);
  EXPECT_EQ("File too large", err->message);
  EXPECT_EQ(EFBIG, err->code);
  EXPECT_TRUE(sktest::DirEntries(d.path()).empty());
}

TEST(WriteNewFile, NamesTheFileOnlyWhenCompleteAndNeverReplaces) {
  sktest::TempDir d;
  sktest::WriteFile(d.Join("notes.txt"), "older");
  auto first = base::WriteNewFile(d.path(), "notes.txt", "new text", "app");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(d.Join("notes.txt.1"), *first);
  EXPECT_EQ("older", sktest::ReadFile(d.Join("notes.txt")));
  EXPECT_EQ("new text", sktest::ReadFile(*first));
  EXPECT_EQ((std::vector<std::string>{"notes.txt", "notes.txt.1"}), sktest::DirEntries(d.path()));

  // Starts as a success, so the check below passes only if the call really put an error in its
  // place.
  base::Result<std::string> failed = std::string();
  {
    sktest::FileSizeLimit limit(4);
    failed = base::WriteNewFile(d.path(), "notes.txt", "far too long", "app");
  }
  ASSERT_FALSE(failed);
  EXPECT_EQ("File too large", failed.error().message);
  // Neither a truncated file under a final name nor the temporary is left.
  EXPECT_EQ((std::vector<std::string>{"notes.txt", "notes.txt.1"}), sktest::DirEntries(d.path()));
}

TEST(MoveToFreeName, SkipsTakenNames) {
  sktest::TempDir d;
  sktest::WriteFile(d.Join("a"), "mine");
  sktest::WriteFile(d.Join("b"), "theirs");
  fs::create_directory(d.Join("b.1"));
  // The directory b.1 takes its name as much as the file b does, so the first free one is b.2.
  auto got = base::MoveToFreeName(d.Join("a"), d.path(), "b");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(d.Join("b.2"), *got);
  EXPECT_EQ("theirs", sktest::ReadFile(d.Join("b")));
  EXPECT_EQ("mine", sktest::ReadFile(d.Join("b.2")));
  EXPECT_FALSE(fs::exists(d.Join("a")));
}

TEST(FindFileHolding, FindsOnlyARegularFileOfTheNameWithTheSameBytes) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::string want;                                        // empty: none found
  };
  // The directory is scanned rather than counted through, so n.3 is found although n.1 and n.2 are
  // missing. "dat" and "data!" are ruled out by size alone, and n.01 because CreateFree never
  // writes a leading zero.
  const Case cases[] = {
      {"the name itself", {{"n", "data"}}, "n"},
      {"a numbered name past a gap", {{"n", "other"}, {"n.3", "data"}}, "n.3"},
      {"other bytes", {{"n", "dat"}, {"n.1", "data!"}}, ""},
      {"other names", {{"m", "data"}, {"n.x", "data"}, {"n.", "data"}, {"n.01", "data"}}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    sktest::TempDir d;
    for (const auto& [name, bytes] : k.files) sktest::WriteFile(d.Join(name), bytes);
    const auto got = base::FindFileHolding(d.path(), "n", "data");
    EXPECT_EQ(k.want.empty() ? std::nullopt : std::optional(d.Join(k.want)), got);
  }
  // A link to a file with those bytes is not one.
  sktest::TempDir d;
  sktest::WriteFile(d.Join("real"), "data");
  fs::create_symlink(d.Join("real"), d.Join("n"));
  fs::create_directory(d.Join("n.1"));
  // The link fails to open because links are not followed, and n.1 opens but is not a regular
  // file.
  EXPECT_EQ(std::nullopt, base::FindFileHolding(d.path(), "n", "data"));
}

TEST(RemoveStaleTemps, RemovesOnlyTheTemporariesOfEndedOwners) {
  sktest::TempDir d;
  const std::string dead = std::to_string(DeadPid());
  const std::string mine = std::to_string(::getpid());
  // Each name breaks a single condition for removal, so a check dropped from the sweep shows up as
  // a missing file.
  const std::vector<std::string> kept = {
      ".app-" + mine + "-1.tmp",       // this process
      ".app-1-1.tmp",                  // init is always running
      ".other-" + dead + "-1.tmp",     // another tag
      ".app-" + dead + "-1.txt",       // not a temporary name
      ".app-" + dead + "-locked.tmp",  // in use by someone holding its lock
      "app-" + dead + "-1.tmp",        // no leading point
      ".app-x" + dead + "-1.tmp",
  };
  for (const std::string& name : kept) sktest::WriteFile(d.Join(name), "x");
  sktest::WriteFile(d.Join(".app-" + dead + "-1.tmp"), "stale");
  sktest::WriteFile(d.Join(".app-" + dead + "-ab12.tmp"), "stale");
  // A flock belongs to the open file, not to the process, so the sweep's own descriptor is refused
  // even though this same process holds the lock. The descriptor must stay open until the sweep is
  // done.
  base::UniqueFd held(::open(d.Join(".app-" + dead + "-locked.tmp").c_str(), O_RDONLY));
  ASSERT_EQ(0, ::flock(held.get(), LOCK_EX));

  EXPECT_EQ(2, base::RemoveStaleTemps(d.path(), "app"));
  std::vector<std::string> want = kept;
  // Sorted because the comparison with the directory listing depends on order.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, sktest::DirEntries(d.path()));
  EXPECT_EQ(0, base::RemoveStaleTemps(d.Join("missing"), "app"));
}

TEST(CreateTemp, NamesTheFileAfterTagAndOwner) {
  sktest::TempDir d;
  auto tmp = base::CreateTemp(d.path(), "app");
  ASSERT_TRUE(tmp) << tmp.error().message;
  const std::string name = fs::path(tmp->path).filename();
  // The unique part is hexadecimal digits and holds no "-", so cutting after the last one leaves
  // the tag and pid: ".app-123-ab1.tmp" gives ".app-123-".
  EXPECT_EQ(".app-" + std::to_string(::getpid()) + "-", name.substr(0, name.rfind('-') + 1));
}

mode_t Permissions(const std::string& path) {
  struct stat st {};
  // A fatal assertion needs a function returning void, so a failed stat is only recorded here and
  // the zeroed st yields 0.
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

TEST(MakeDirs, MakesMissingParentsAndNamesWhatIsInTheWay) {
  sktest::TempDir d;
  const mode_t old = ::umask(022);
  EXPECT_EQ(std::nullopt, base::MakeDirs(d.Join("a/b/c")));
  ::umask(old);
  EXPECT_EQ(0755u, Permissions(d.Join("a/b")));
  EXPECT_EQ(0755u, Permissions(d.Join("a/b/c")));
  EXPECT_EQ(std::nullopt, base::MakeDirs(d.Join("a/b/c")));  // already there

  sktest::WriteFile(d.Join("file"), "x");
  // The walk goes from the top down and stops at "file", which exists but is no directory, before
  // trying to make "sub".
  base::Status err = base::MakeDirs(d.Join("file/sub"));
  ASSERT_TRUE(err);
  EXPECT_EQ("Not a directory", err->message);
  EXPECT_EQ(ENOTDIR, err->code);
}

TEST(WriteReplacing, ReplacesInOneStepOrLeavesTheOldFileWhole) {
  for (const base::Durability durability :
       {base::Durability::kFlushed, base::Durability::kCached}) {
    sktest::TempDir d;
    const std::string target = d.Join("app.ini");
    // A new file gets 0644 less the umask.
    const mode_t old = ::umask(022);
    ASSERT_EQ(std::nullopt, base::WriteReplacing(target, "first", "app", durability));
    ::umask(old);
    EXPECT_EQ(0644u, Permissions(target));

    // A replaced one keeps its bits, and is a new file (a reader holding the old one sees it
    // whole).
    ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
    // Opened before the replacement, so it stays on the old file after the rename gives the name
    // to a new one.
    base::UniqueFd reader(::open(target.c_str(), O_RDONLY));
    ASSERT_EQ(std::nullopt, base::WriteReplacing(target, "second", "app", durability));
    EXPECT_EQ("second", sktest::ReadFile(target));
    EXPECT_EQ(0600u, Permissions(target));
    char buf[16] = {};
    // Five bytes are the old "first"; had the file been rewritten in place, the six of "second"
    // would come back.
    EXPECT_EQ(5, ::read(reader.get(), buf, sizeof buf));

    base::Status err;
    {
      sktest::FileSizeLimit limit(4);
      // The limit strikes while the temporary is being written, before the rename, so the target
      // still holds "second" and the temporary is removed.
      err = base::WriteReplacing(target, "far too long", "app", durability);
    }
    ASSERT_TRUE(err);
    EXPECT_EQ("File too large", err->message);
    EXPECT_EQ("second", sktest::ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"app.ini"}, sktest::DirEntries(d.path()));
  }
}

TEST(FileLock, TakesTurnsAndGivesUpAfterTheWait) {
  using namespace std::chrono_literals;
  sktest::TempDir d;
  const std::string path = d.Join("app.lock");
  {
    const base::FileLock first(path, 0ms);
    EXPECT_FALSE(first.TimedOut());
    // Another holder, even in this process, waits for it, and gives up after its wait.
    const auto start = std::chrono::steady_clock::now();
    // Opens the path anew and so competes with first, retrying every 10 ms until the 100 ms are
    // over.
    const base::FileLock second(path, 100ms);
    EXPECT_TRUE(second.TimedOut());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  }
  // Released with the first one; a lock file that cannot be made falls back to the given file.
  EXPECT_FALSE(base::FileLock(path, 0ms).TimedOut());
  sktest::WriteFile(d.Join("app.ini"), "x");
  // The directory "missing" does not exist, so neither attempt to open the lock file succeeds and
  // the lock goes on app.ini.
  const base::FileLock on_file(d.Join("missing/app.lock"), 0ms, d.Join("app.ini"));
  EXPECT_FALSE(on_file.TimedOut());
  base::UniqueFd other(::open(d.Join("app.ini").c_str(), O_RDONLY));
  // TimedOut is also false when nothing could be locked, so a competing attempt is needed to show
  // that the lock is really held.
  EXPECT_NE(0, ::flock(other.get(), LOCK_EX | LOCK_NB));
  EXPECT_EQ((std::vector<std::string>{"app.ini", "app.lock"}), sktest::DirEntries(d.path()));
}

}  // namespace

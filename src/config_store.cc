// The configuration file: where it lives, reading it at start-up, and saving it whole. Copies of
// the program running at the same time save under an advisory lock, each merging its own changes
// into what the file holds (config_merge.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "client.h"
#include "config/parser.h"
#include "config_merge.h"

namespace {

constexpr std::string_view kFileName = ".skerrivane.ini";
// Temporary files are named after this, with the pid of the copy writing them.
constexpr std::string_view kTempTag = "skerrivane";
// How long a save waits for another copy's save to finish.
constexpr std::chrono::milliseconds kLockWait{5000};
// The start-up notice must fit the message row of the narrowest usual terminal.
constexpr size_t kNoticeWidth = 80;

// Creates dir and its missing parents with mode 0755; the error is the system's errno.
int MakeDirs(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      continue;
    }
    if (::mkdir(prefix.c_str(), 0755) != 0) {
      const int err = errno;
      // Another process may have made it in the meantime.
      if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return err;
    }
  }
  return 0;
}

// Where a save really goes: the file a symbolic link points to stays a link after the save.
std::string SaveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Writes text over path in place, for a directory in which no temporary file can be made. Room
// for the whole text is reserved before the first byte changes, so a full disk or a file-size
// limit fails the save with the old file whole; only a crash part way can still tear it.
base::Status WriteInPlace(const std::string& target, std::string_view text) {
  base::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return base::SystemError(errno);
  if (!text.empty()) {
    // A file system that cannot reserve says so (EOPNOTSUPP); the write then finds out.
    const int err = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(text.size()));
    if (err != 0 && err != EOPNOTSUPP) return base::SystemError(err);
  }
  if (base::Status err = base::WriteAll(fd.get(), text)) return err;
  if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) return base::SystemError(errno);
  if (::fsync(fd.get()) != 0) return base::SystemError(errno);
  if (::close(fd.release()) != 0) return base::SystemError(errno);
  return std::nullopt;
}

// Flushes the directory dir to the disk, and with it a rename inside it; failures change nothing.
void SyncDir(const std::string& dir) {
  base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.valid()) ::fsync(dir_fd.get());
}

// Flushes the file at path and the directory that holds it to the disk; failures change nothing.
void SyncFileAndDir(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
  SyncDir(base::DirName(path));
}

// Writes all of text to a new file and closes it, without flushing it to the disk; on failure
// the file is removed.
base::Status WriteAndCloseUnsynced(base::NewFile& file, std::string_view text) {
  base::Status err = base::WriteAll(file.fd.get(), text);
  if (!err && ::close(file.fd.release()) != 0) err = base::SystemError(errno);
  if (err) {
    file.fd.reset();
    ::unlink(file.path.c_str());
  }
  return err;
}

// Replaces target with text in one step: readers see the old file or the new one, never a torn
// one. When no temporary file can be made beside it, the file is written in place instead.
// Unless durable is false, the text is on the disk before the new file takes the name, and the
// rename is on the disk before this returns.
base::Status WriteReplacing(const std::string& target, std::string_view text,
                            bool durable = true) {
  const std::string dir = base::DirName(target);
  auto tmp = base::CreateTemp(dir, kTempTag);
  if (!tmp) return WriteInPlace(target, text);
  // A replaced file keeps its own permission bits; a new one gets 0644 less the umask.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && ::fchmod(tmp->fd.get(), st.st_mode & 07777) != 0) {
    const base::Error err = base::SystemError(errno);
    ::unlink(tmp->path.c_str());
    return err;
  }
  if (base::Status err = durable ? base::WriteAndClose(*tmp, text)
                                 : WriteAndCloseUnsynced(*tmp, text)) {
    return err;
  }
  if (::rename(tmp->path.c_str(), target.c_str()) != 0) {
    const base::Error err = base::SystemError(errno);
    ::unlink(tmp->path.c_str());
    return err;
  }

  // The rename itself is durable only once the directory is on disk; its failure changes nothing.
  if (durable) SyncDir(dir);
  return std::nullopt;
}

// Copies text, the content of the file original, never over an existing file, to a free name
// beside the configuration file; the path of the copy, or why it could not be made. The copy
// has the original's permission bits, since it holds the same paths and pins; a copy that
// already holds these bytes is the one kept, so that each start does not add another.
base::Result<std::string> KeepCopy(const std::string& dir, std::string_view text,
                                   const std::string& original) {
  const std::string name = std::string(kFileName) + ".unreadable";
  if (auto same = base::FindFileHolding(dir, name, text)) return *same;
  struct stat st {};
  const mode_t mode = ::stat(original.c_str(), &st) == 0 ? st.st_mode & 0777 : 0600;
  // Made with no more than the original allows, then given exactly its bits whatever the umask.
  auto copy = base::CreateFree(dir, name, mode);
  if (!copy) return copy.error();
  if (::fchmod(copy->fd.get(), mode) != 0) {
    const base::Error err = base::SystemError(errno);
    ::unlink(copy->path.c_str());
    return err;
  }
  if (base::Status err = base::WriteAndClose(*copy, text)) return *err;
  return copy->path;
}

// Why nothing is saved through a link to a file whose text does not read as a configuration: a
// save would replace that file, which may hold anything, with configuration text. Short, since
// it follows the command's own text on the message row.
constexpr std::string_view kLinkRefusal =
    "The linked file is not a configuration file, so nothing is saved to it";

// The advisory lock that makes the copies' saves take turns, held while it lives. It is taken on
// a lock file beside the configuration file, since each save replaces the file itself with a new
// one; in a directory where that cannot be made, on the file (which is then written in place).
// Where the file system has no locks, saves go on without.
class FileLock {
 public:
  explicit FileLock(const std::string& target) {
    const std::string lock_path = target + ".lock";
    fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd_.valid()) fd_.reset(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd_.valid()) fd_.reset(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.valid()) return;
    const auto give_up = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return;
      if (std::chrono::steady_clock::now() >= give_up) {
        error_ = base::Error{"The configuration file is locked by another program"};
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Why the lock could not be had in time, or nothing.
  const base::Status& error() const { return error_; }

 private:
  base::UniqueFd fd_;  // closing it releases the lock
  base::Status error_;
};

// The parsed text of a configuration file. Beyond the parser's own rules: a leading UTF-8
// byte-order mark is skipped, and a NUL byte with anything but blanks after it makes the file
// unreadable, since whatever follows would be lost at the next save.
base::Result<config::Config> ParseFileText(std::string_view text) {
  if (base::StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    if (text.find_first_not_of(std::string_view(" \t\r\n\0", 5), nul) != std::string_view::npos) {
      const auto row = 1 + std::count(text.begin(), text.begin() + nul, '\n');
      return base::Error{"Error on row " + std::to_string(row) + ": a NUL byte inside the file"};
    }
  }
  return config::NewParser(text).Parse();
}

// Why the file at target does not read as a configuration; nothing when it does, or when it
// cannot be read at all (which the caller meets on its own way).
base::Status ParseError(const std::string& target) {
  auto text = base::ReadFile(target);
  if (!text) return std::nullopt;
  auto parsed = ParseFileText(*text);
  if (!parsed) return parsed.error();
  return std::nullopt;
}

// The file's text for a state, as the writers of the options, bookmarks and pins lay it out.
std::string FileText(const ConfigState& s) {
  std::string text = "\n[SETTINGS]\n";
  for (const auto& [name, value] : s.options) text += name + "=" + value + "\n";
  Bookmarks marks = MakeBookmarks();
  for (const auto& [title, link] : s.bookmarks) {
    marks.Titles.push_back(title);
    marks.Links.push_back(link);
  }
  text += marks.IniDump();
  gemini::TofuDigest pins = gemini::MakeTofuDigest();
  for (const auto& [host, value] : s.pins) pins.Add(host, value);
  text += pins.IniDump();
  return text;
}

// The notice for an unreadable file, cut so that the copy's name always fits the row.
std::string UnreadableNotice(std::string_view why, std::string_view tail) {
  const size_t room = kNoticeWidth > base::CountCodePoints(tail) + 1
                          ? kNoticeWidth - base::CountCodePoints(tail)
                          : 1;
  if (base::CountCodePoints(why) <= room) return std::string(why) + std::string(tail);
  return std::string(why.substr(0, base::PrefixBytes(why, room - 1))) + "\u2026" +
         std::string(tail);
}

}  // namespace

std::string client::ConfigPath() const {
  const auto it = Options.find("configlocation");
  return base::JoinPath(it == Options.end() ? std::string_view() : std::string_view(it->second),
                        kFileName);
}

ConfigState client::CurrentConfigState() const {
  ConfigState s;
  s.options = Options;
  for (size_t i = 0; i < BookMarks.Titles.size() && i < BookMarks.Links.size(); ++i) {
    s.bookmarks.emplace_back(BookMarks.Titles[i], BookMarks.Links[i]);
  }
  s.pins = Certs.Pins();
  return s;
}

void client::AdoptConfigState(const ConfigState& s) {
  for (const auto& [name, value] : s.options) Options[name] = value;
  BookMarks.Titles.clear();
  BookMarks.Links.clear();
  for (const auto& [title, link] : s.bookmarks) {
    BookMarks.Titles.push_back(title);
    BookMarks.Links.push_back(link);
  }
  BookMarks.Length = static_cast<int>(BookMarks.Titles.size());
  std::vector<std::string> purged;
  for (const auto& [host, value] : Certs.Pins()) {
    if (s.pins.count(host) == 0) purged.push_back(host);
  }
  for (const std::string& host : purged) (void)Certs.Purge(host);
  for (const auto& [host, value] : s.pins) {
    const auto it = Certs.Pins().find(host);
    if (it == Certs.Pins().end() || it->second != value) Certs.Add(host, value);
  }
}

base::Status client::saveConfig() { return saveConfigAs(true); }

base::Status client::saveConfigAs(bool durable) {
  const std::string path = ConfigPath();
  const std::string target = SaveTarget(path);
  const bool through_link = target != path;
  // Checked before the lock, whose file would otherwise be left beside the linked file.
  if (through_link && ParseError(target)) return base::Error{std::string(kLinkRefusal)};
  FileLock lock(target);
  if (lock.error()) return lock.error();

  const ConfigState mine = CurrentConfigState();
  ConfigState merged = mine;
  if (auto disk = base::ReadFile(target)) {
    auto parsed = ParseFileText(*disk);
    if (parsed) {
      merged = MergeConfig(config_sync_.seen, mine, StateFromConfig(*parsed, Options));
    } else if (through_link) {
      return base::Error{std::string(kLinkRefusal)};
    } else if (*disk != config_sync_.kept_text) {
      // Made unreadable while this copy ran (an edit by hand): keep it before it is replaced.
      auto copy = KeepCopy(base::DirName(path), *disk, target);
      if (!copy) return copy.error();
      config_sync_.kept_text = std::move(*disk);
    }
  }
  if (base::Status err = WriteReplacing(target, FileText(merged), durable)) return err;
  unsynced_config_.clear();
  if (!durable) unsynced_config_ = target;
  AdoptConfigState(merged);
  config_sync_.seen = std::move(merged);
  return std::nullopt;
}

void client::loadConfig() {
  readConfigFile();
  // The save directory is known once the file is read: downloads killed halfway leave theirs.
  base::RemoveStaleTemps(Options["savelocation"], kTempTag);
}

void client::readConfigFile() {
  const std::string dir = Options["configlocation"];
  if (int err = MakeDirs(dir)) {
    Exit(3, "Error creating 'configlocation' directory: " + std::string(std::strerror(err)));
  }

  const std::string path = ConfigPath();
  const std::string target = SaveTarget(path);
  if (target != path) {
    // A link to a file that is not a configuration (a slip of ln -s): that file is left alone,
    // nothing is copied and no save goes through the link (saveConfigAs refuses).
    if (base::Status why = ParseError(target)) {
      SetStartupNotice(UnreadableNotice(why->message, "; the linked file is never saved over"));
      config_sync_.seen = CurrentConfigState();
      return;
    }
  }
  // Temporary files of copies killed while saving would otherwise stay for good.
  base::RemoveStaleTemps(base::DirName(target), kTempTag);
  base::Result<std::string> file = std::string();
  {
    FileLock lock(target);
    file = base::ReadFile(target);
  }
  if (!file && file.error().code == ENOENT) {
    // The fresh file holds nothing but the defaults, which a lost write would bring back as they
    // are: it is written whole at once, and flushed to the disk only after the first page
    // (SyncFreshConfig), so that the first start does not wait for the disk.
    if (base::Status err = saveConfigAs(false)) {
      Exit(4, "Error writing config file during bootup: " + err->message);
    }
    return;
  }
  if (!file) {
    // A file that is there but cannot be read (a directory, a FIFO, no permission) could not be
    // truncated and rewritten either; replacing it by a rename would lose it.
    Exit(4, "Error reading config file during bootup: " + file.error().message);
  }

  auto settings = ParseFileText(*file);
  if (!settings) {
    // Start with the defaults, but keep what the file held: the next save replaces it.
    const std::string& why = settings.error().message;
    auto copy = KeepCopy(dir, *file, target);
    // The parser's reason comes first, then where the file went (beside the configuration file,
    // so its bare name says where).
    if (copy) {
      config_sync_.kept_text = *file;
      SetStartupNotice(UnreadableNotice(why, "; kept as " + std::string(base::BaseName(*copy))));
    } else {
      SetStartupNotice(UnreadableNotice(
          why, "; no copy kept (" + copy.error().message + "), the next save replaces it"));
    }
    config_sync_.seen = CurrentConfigState();
    return;
  }

  const ConfigState loaded = StateFromConfig(*settings, Options);
  for (const auto& [key, value] : loaded.options) Options[key] = value;
  for (const auto& [title, link] : loaded.bookmarks) {
    // The whole title as one word, so that Add's joining cannot change it.
    (void)BookMarks.Add({link, title});
  }
  for (const auto& [host, value] : loaded.pins) Certs.Add(host, value);
  config_sync_.seen = CurrentConfigState();
}

void client::SyncFreshConfig() {
  std::string path;
  {
    std::scoped_lock lock(mu);
    path = std::exchange(unsynced_config_, std::string());
  }
  if (path.empty()) return;
  // No lock is needed: a save meanwhile replaces the file with one it flushed itself.
  std::thread([path] { SyncFileAndDir(path); }).detach();
}

void client::LoadConfigNow() {
  std::scoped_lock lock(mu);
  loadConfig();
}

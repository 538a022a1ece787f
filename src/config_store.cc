// The configuration file: where it lives, reading it at start-up, and saving it whole. Copies of
// the program running at the same time save under an advisory lock, each merging its own changes
// into what the file holds (config_merge.h). A save waits for the disk and for that lock with the
// record unlocked.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "client.h"
#include "config/parser.h"
#include "config_merge.h"

namespace {

constexpr std::string_view kFileName = ".skerrivane.ini";
// How long a save waits for another copy's save to finish.
constexpr std::chrono::milliseconds kLockWait{5000};
// The start-up notice must fit the message row of the narrowest usual terminal.
constexpr size_t kNoticeWidth = 80;

// Where a save really goes: the file a symbolic link points to stays a link after the save.
std::string SaveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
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
base::FileLock LockConfig(const std::string& target) {
  return base::FileLock(target + ".lock", kLockWait, target);
}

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
  return base::JoinPath(Option("configlocation"), kFileName);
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

base::Status client::saveConfig() { return saveConfigAs(base::Durability::kFlushed); }

namespace {

// What a save takes from the record, and what it brings back.
struct SaveJob {
  std::string path;  // the configuration file's name, before following a link
  ConfigState mine;  // the state to save
  ConfigSync sync;   // what this copy knew of the file
};
struct Saved {
  std::string target;                    // the file written, past a link
  ConfigState merged;                    // the state the file now holds
  std::optional<std::string> kept_text;  // the text of an unreadable file kept as a copy
};

// Writes job.mine merged into what the file holds, under the copies' lock; touches nothing of
// the record, so it runs with the record unlocked.
base::Result<Saved> WriteConfig(const SaveJob& job, base::Durability durability) {
  Saved out;
  out.target = SaveTarget(job.path);
  const bool through_link = out.target != job.path;
  // Checked before the lock, whose file would otherwise be left beside the linked file.
  if (through_link && ParseError(out.target)) return base::Error{std::string(kLinkRefusal)};
  const base::FileLock lock = LockConfig(out.target);
  if (lock.TimedOut()) return base::Error{"The configuration file is locked by another program"};

  out.merged = job.mine;
  if (auto disk = base::ReadFile(out.target)) {
    // The options mine holds are the ones this program knows.
    auto parsed = ParseFileText(*disk);
    if (parsed) {
      out.merged = MergeConfig(job.sync.seen, job.mine, StateFromConfig(*parsed, job.mine.options));
    } else if (through_link) {
      return base::Error{std::string(kLinkRefusal)};
    } else if (*disk != job.sync.kept_text) {
      // Made unreadable while this copy ran (an edit by hand): keep it before it is replaced.
      auto copy = KeepCopy(base::DirName(job.path), *disk, out.target);
      if (!copy) return copy.error();
      out.kept_text = std::move(*disk);
    }
  }
  if (base::Status err =
          base::WriteReplacing(out.target, FileText(out.merged), kTempTag, durability)) {
    return *err;
  }
  return out;
}

}  // namespace

base::Status client::saveConfigAs(base::Durability durability) {
  // Saves take turns; waiting for one's turn leaves the record to the other threads.
  {
    std::unique_lock<std::timed_mutex> held(mu, std::adopt_lock);
    save_turn_.wait(held, [this] { return !saving_; });
    held.release();
  }
  saving_ = true;
  struct Turn {
    client& c;
    ~Turn() {  // mu is held again here
      c.saving_ = false;
      c.save_turn_.notify_all();
    }
  } turn{*this};

  base::Status first;
  for (bool first_round = true;; first_round = false) {
    const SaveJob job{ConfigPath(), CurrentConfigState(), config_sync_};
    // The disk and the other copies' lock are waited for with the record unlocked, so that no
    // key and no other thread waits with them.
    auto saved = Unlocked([&] { return WriteConfig(job, durability); });
    if (!saved) {
      // The record keeps its changes; the next save writes them.
      if (first_round) return saved.error();
      return first;
    }
    unsynced_config_.clear();
    if (durability == base::Durability::kCached) unsynced_config_ = saved->target;
    if (saved->kept_text) config_sync_.kept_text = std::move(*saved->kept_text);
    // What changed in the record while the file was written goes on top of what the file holds
    // now; when anything did, it is saved in another round.
    const ConfigState now = CurrentConfigState();
    const ConfigState adopted =
        now == job.mine ? saved->merged : MergeConfig(job.mine, now, saved->merged);
    AdoptConfigState(adopted);
    const bool moved = adopted != saved->merged;
    config_sync_.seen = std::move(saved->merged);
    if (!moved) return first;
  }
}

void client::loadConfig() {
  readConfigFile();
  // The save directory is known once the file is read: downloads killed halfway leave theirs.
  base::RemoveStaleTemps(std::string(Option("savelocation")), kTempTag);
}

void client::readConfigFile() {
  const std::string dir(Option("configlocation"));
  if (base::Status err = base::MakeDirs(dir)) {
    Exit(3, "Error creating 'configlocation' directory: " + err->message);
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
    const base::FileLock lock = LockConfig(target);
    file = base::ReadFile(target);
  }
  if (!file && file.error().code == ENOENT) {
    // The fresh file holds nothing but the defaults, which a lost write would bring back as they
    // are: it is written whole at once, and flushed to the disk only after the first page
    // (SyncFreshConfig), so that the first start does not wait for the disk.
    if (base::Status err = saveConfigAs(base::Durability::kCached)) {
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
  try {
    std::thread([path] { base::SyncFileAndDir(path); }).detach();
  } catch (const std::system_error&) {
    base::SyncFileAndDir(path);  // no thread to be had (under a memory limit): flushed here
  }
}

void client::LoadConfigNow() {
  std::scoped_lock lock(mu);
  loadConfig();
}

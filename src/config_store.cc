// The configuration file: where it lives, reading it once at start-up, writing it whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "client.h"
#include "config/parser.h"

namespace {

constexpr std::string_view kFileName = ".skerrivane.ini";
// Temporary files are named after this, with the pid of the copy writing them.
constexpr std::string_view kTempTag = "skerrivane";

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

// Replaces path with text in one step: readers see the old file or the new one, never a torn one.
base::Status WriteReplacing(const std::string& path, std::string_view text) {
  const std::string target = SaveTarget(path);
  const std::string dir = base::DirName(target);
  auto tmp = base::CreateTemp(dir, kTempTag);
  if (!tmp) return tmp.error();
  // A replaced file keeps its own permission bits; a new one gets 0644 less the umask.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && ::fchmod(tmp->fd.get(), st.st_mode & 07777) != 0) {
    const base::Error err = base::SystemError(errno);
    ::unlink(tmp->path.c_str());
    return err;
  }
  if (base::Status err = base::WriteAndClose(*tmp, text)) return err;
  if (::rename(tmp->path.c_str(), target.c_str()) != 0) {
    const base::Error err = base::SystemError(errno);
    ::unlink(tmp->path.c_str());
    return err;
  }

  // The rename itself is durable only once the directory is on disk; its failure changes nothing.
  base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.valid()) ::fsync(dir_fd.get());
  return std::nullopt;
}

// Copies text, never over an existing file, to a free name beside the configuration file; the
// path of the copy, or why it could not be made.
base::Result<std::string> KeepCopy(const std::string& dir, std::string_view text) {
  auto copy = base::CreateFree(dir, std::string(kFileName) + ".unreadable");
  if (!copy) return copy.error();
  if (base::Status err = base::WriteAndClose(*copy, text)) return *err;
  return copy->path;
}

}  // namespace

std::string client::ConfigPath() const {
  const auto it = Options.find("configlocation");
  return base::JoinPath(it == Options.end() ? std::string_view() : std::string_view(it->second),
                        kFileName);
}

base::Status client::saveConfig() {
  std::string text = "\n[SETTINGS]\n";
  for (const auto& [name, value] : Options) text += name + "=" + value + "\n";
  text += BookMarks.IniDump();
  text += Certs.IniDump();
  return WriteReplacing(ConfigPath(), text);
}

void client::loadConfig() {
  const std::string dir = Options["configlocation"];
  if (int err = MakeDirs(dir)) {
    Exit(3, "Error creating 'configlocation' directory: " + std::string(std::strerror(err)));
  }

  const std::string path = ConfigPath();
  const auto file = base::ReadFile(path);
  if (!file && file.error().code == ENOENT) {
    if (base::Status err = saveConfig()) {
      Exit(4, "Error writing config file during bootup: " + err->message);
    }
    return;
  }
  if (!file) {
    // A file that is there but cannot be read (a directory, a FIFO, no permission) could not be
    // truncated and rewritten either; replacing it by a rename would lose it.
    Exit(4, "Error writing config file during bootup: " + file.error().message);
  }

  auto settings = config::NewParser(*file).Parse();
  if (!settings) {
    // Start with the defaults, but keep what the file held: the next save replaces it.
    const std::string& why = settings.error().message;
    auto copy = KeepCopy(dir, *file);
    // The message row is often 80 columns: the parser's reason comes first, then where the
    // file went (beside the configuration file, so its bare name says where).
    if (copy) {
      SetStartupNotice(why + "; kept as " + copy->substr(copy->rfind('/') + 1));
    } else {
      SetStartupNotice(why + "; no copy could be kept (" + copy.error().message +
                       "), the next save replaces it");
    }
    return;
  }

  for (const config::KeyValue& kv : settings->Settings) {
    const std::string key = base::AsciiLower(kv.Key);
    if (key == "configlocation") continue;
    const auto it = Options.find(key);
    if (it == Options.end()) continue;
    if (validateOpt(key, kv.Value)) it->second = kv.Value;
  }
  const auto& marks = settings->Bookmarks;
  for (size_t i = 0; i < marks.Titles.size() && i < marks.Links.size(); ++i) {
    // The whole title as one word, so that Add's joining cannot change it.
    (void)BookMarks.Add({marks.Links[i], marks.Titles[i]});
  }
  for (const config::KeyValue& kv : settings->Certs) Certs.Add(base::AsciiLower(kv.Key), kv.Value);
}

void client::LoadConfigNow() {
  std::scoped_lock lock(mu);
  loadConfig();
}

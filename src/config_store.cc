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

#include "base/path.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "client.h"
#include "config/parser.h"

namespace {

constexpr std::string_view kFileName = ".skerrivane.ini";

base::Error SystemError(int err) { return base::Error{std::strerror(err)}; }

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

// Writes all of text to fd; the error is the system's errno.
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

struct ReadOutcome {
  std::string text;
  int error = 0;  // errno of the failed open or read
};

ReadOutcome ReadWhole(const std::string& path) {
  ReadOutcome out;
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    out.error = errno;
    return out;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      out.text.clear();
      return out;
    }
    out.text.append(buf, static_cast<size_t>(n));
  }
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
  std::string tmp = target + ".XXXXXX";
  base::UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return SystemError(errno);
  struct Remover {
    const std::string& path;
    bool armed = true;
    ~Remover() {
      if (armed) ::unlink(path.c_str());
    }
  } remover{tmp};

  // mkostemp creates 0600; a replaced file keeps its own permission bits.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (int err = WriteAll(fd.get(), text)) return SystemError(err);
  if (::fchmod(fd.get(), mode) != 0) return SystemError(errno);
  if (::fsync(fd.get()) != 0) return SystemError(errno);
  if (::close(fd.release()) != 0) return SystemError(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return SystemError(errno);
  remover.armed = false;

  // The rename itself is durable only once the directory is on disk; its failure changes nothing.
  base::UniqueFd dir(::open(base::DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return std::nullopt;
}

// Copies text, never over an existing file, to a free name beside the configuration file; the
// path of the copy, or why it could not be made.
base::Result<std::string> KeepCopy(const std::string& dir, std::string_view text) {
  const std::string name = std::string(kFileName) + ".unreadable";
  // The free name can be taken between the look-up and the creation; then look again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto free_path = findAvailableFileName(dir, name);
    if (!free_path) return free_path.error();
    const std::string& path = free_path.value();
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return SystemError(errno);
    }
    int err = WriteAll(fd.get(), text);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err == 0 && ::close(fd.release()) != 0) err = errno;
    if (err != 0) {
      ::unlink(path.c_str());
      return SystemError(err);
    }
    return path;
  }
  return SystemError(EEXIST);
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
  const ReadOutcome file = ReadWhole(path);
  if (file.error == ENOENT) {
    if (base::Status err = saveConfig()) {
      Exit(4, "Error writing config file during bootup: " + err->message);
    }
    return;
  }
  if (file.error != 0) {
    // A file that is there but cannot be read (a directory, no permission) could not be
    // truncated and rewritten either; replacing it by a rename would lose it.
    Exit(4, "Error writing config file during bootup: " + std::string(std::strerror(file.error)));
  }

  auto settings = config::NewParser(file.text).Parse();
  if (!settings) {
    // Start with the defaults, but keep what the file held: the next save replaces it.
    const std::string& why = settings.error().message;
    auto copy = KeepCopy(dir, file.text);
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

#include "local/local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "local/local_internal.h"

namespace local {

namespace {

struct Entry {
  std::string name;
  mode_t mode;
};

struct CloseDir {
  void operator()(DIR* d) const { closedir(d); }
};

// Every entry but "." and "..", described as itself: a symbolic link is not followed.
base::Result<std::vector<Entry>> readEntries(base::UniqueFd fd) {
  std::unique_ptr<DIR, CloseDir> dir(fdopendir(fd.get()));
  if (!dir) return base::SystemError(errno);
  fd.release();  // the stream owns it now
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir.get());
    if (!e) {
      if (errno != 0) return base::SystemError(errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we read
      return base::SystemError(errno);
    }
    entries.push_back({std::string(name), st.st_mode});
  }
  return entries;
}

// Addresses are absolute already (the address parser made them so); anything else is taken
// from the root, so that the links stay absolute.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return "/" + path;
}

std::string numbered(size_t n) { return base::PadRight("[" + std::to_string(n) + "]", 5, 64) + " "; }

// Names are shown inert: a control character or an invalid byte cannot reach the terminal or
// break the line, while the link keeps the name's own bytes.
Document list(const std::string& shown, const std::string& address, std::vector<Entry> entries) {
  Document doc;
  doc.links.reserve(entries.size() + 10);
  doc.text.reserve(64 + address.size() + entries.size() * 40);
  doc.text += "Current directory: " + base::Inert(shown) + "\n\n";

  std::string parent = base::JoinPath(address, "..");
  if (struct stat st; stat(parent.c_str(), &st) == 0) {
    doc.text += "[1]   " + base::PadRight(modeString(st.st_mode), 12, 64) + "   ../\n";
    doc.links.push_back(std::move(parent));
  }

  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });  // byte order
  for (const Entry& e : entries) {
    doc.text += numbered(doc.links.size() + 1);
    doc.text += base::PadRight(modeString(e.mode), 12, 64);
    doc.text += "   ";
    doc.text += base::Inert(e.name);
    if (S_ISDIR(e.mode)) doc.text += '/';
    doc.text += '\n';
    doc.links.push_back(base::JoinPath(address, e.name));
  }
  return doc;
}

}  // namespace

bool pathExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 || errno != ENOENT;
}

std::string modeString(mode_t mode) {
  std::string s;
  switch (mode & S_IFMT) {
    case S_IFDIR:
      s += 'd';
      break;
    case S_IFLNK:
      s += 'L';
      break;
    case S_IFBLK:
      s += 'D';
      break;
    case S_IFCHR:
      s += 'D';  // a character device is a device too; its 'c' comes later in the order
      break;
    case S_IFIFO:
      s += 'p';
      break;
    case S_IFSOCK:
      s += 'S';
      break;
    case S_IFREG:
      break;
    default:
      break;
  }
  if (mode & S_ISUID) s += 'u';
  if (mode & S_ISGID) s += 'g';
  if ((mode & S_IFMT) == S_IFCHR) s += 'c';
  if (mode & S_ISVTX) s += 't';
  const mode_t type = mode & S_IFMT;
  if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK && type != S_IFBLK &&
      type != S_IFCHR && type != S_IFIFO && type != S_IFSOCK) {
    s += '?';
  }
  if (s.empty()) s = "-";
  static constexpr char kLetters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) ? kLetters[i] : '-';
  return s;
}

base::Result<Document> Open(std::string_view address, size_t max_bytes) {
  return Open(address, max_bytes, nullptr);
}

base::Result<Document> Open(std::string_view address, size_t max_bytes,
                            const std::function<base::Status(std::string_view piece)>& take) {
  const std::string path(address);
  if (!pathExists(path)) return base::MakeError("Invalid system path: " + path);
  // A directory is opened once and read through that handle; anything else is read whole by
  // the file helper, which refuses pipes and devices rather than wait on them or read for ever,
  // and a file too large to show before reading any of it.
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno != ENOTDIR) return base::SystemError(errno);
    if (take) {
      if (base::Status err = base::ReadFile(path, max_bytes, take)) return *err;
      return Document{};
    }
    auto text = base::ReadFile(path, max_bytes);
    if (!text) return text.error();
    return Document{std::move(*text), {}};
  }
  auto entries = readEntries(std::move(fd));
  if (!entries) return entries.error();
  return list(path, absolute(path), std::move(*entries));
}

}  // namespace local

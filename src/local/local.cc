#include "local/local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "base/unique_fd.h"
#include "local/local_internal.h"

namespace local {

namespace {

base::Error systemError(int err) { return base::MakeError(std::strerror(err)); }

// A rooted path cleaned lexically: no empty or "." elements, each ".." takes away the element
// before it and stays at the root, no trailing "/".
std::string cleanPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  for (size_t i = 0; i < path.size();) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    const size_t end = std::min(path.find('/', i), path.size());
    const std::string_view element = path.substr(i, end - i);
    if (element == "..") {
      out.resize(std::min(out.rfind('/'), out.size()));
    } else if (element != ".") {
      out += '/';
      out += element;
    }
    i = end;
  }
  return out.empty() ? std::string("/") : out;
}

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
  if (!dir) return systemError(errno);
  fd.release();  // the stream owns it now
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir.get());
    if (!e) {
      if (errno != 0) return systemError(errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we read
      return systemError(errno);
    }
    entries.push_back({std::string(name), st.st_mode});
  }
  return entries;
}

base::Result<std::string> readAll(int fd, off_t size) {
  std::string text;
  text.reserve(static_cast<size_t>(std::max<off_t>(size, 0)));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError(errno);
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

// Addresses are absolute already; a relative path is taken against the working directory.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  return std::string(getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + path;
}

std::string numbered(size_t n) { return base::PadRight("[" + std::to_string(n) + "]", 5, 64) + " "; }

// Names are shown inert: a control character or an invalid byte cannot reach the terminal or
// break the line, while the link keeps the name's own bytes.
Document list(const std::string& shown, const std::string& address, std::vector<Entry> entries) {
  Document doc;
  doc.links.reserve(entries.size() + 10);
  doc.text.reserve(64 + address.size() + entries.size() * 40);
  doc.text += "Current directory: " + base::Inert(shown) + "\n\n";

  std::string parent = joinPath(address, "..");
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
    doc.links.push_back(joinPath(address, e.name));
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

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '/';
  joined += name;
  return cleanPath(joined);
}

base::Result<Document> Open(std::string_view address) {
  const std::string path(address);
  if (!pathExists(path)) return base::MakeError("Invalid system path: " + path);
  // Without O_NONBLOCK a named pipe would wait for a writer for ever.
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return systemError(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return systemError(errno);
  if (S_ISDIR(st.st_mode)) {
    auto entries = readEntries(std::move(fd));
    if (!entries) return entries.error();
    return list(path, absolute(path), std::move(*entries));
  }
  // A device or a pipe has no end to read to: /dev/zero would fill the memory.
  if (!S_ISREG(st.st_mode)) return base::MakeError("Not a regular file: " + base::Inert(path));
  auto text = readAll(fd.get(), st.st_size);
  if (!text) return text.error();
  return Document{std::move(*text), {}};
}

}  // namespace local

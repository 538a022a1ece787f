#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "base/path.h"
#include "base/text.h"

namespace base {
namespace {

// For "report.pdf", n = 0 gives the plain name and n = 2 gives "report.pdf.2". The number goes
// after the extension.
std::string Candidate(std::string_view dir, std::string_view name, long n) {
  if (n == 0) return JoinPath(dir, name);
  return JoinPath(dir, std::string(name) + "." + std::to_string(n));
}

// The owner's pid of a temporary file name of tag, or 0 when name is not one.
pid_t TempOwner(std::string_view name, std::string_view tag) {
  const std::string prefix = "." + std::string(tag) + "-";
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= prefix.size() + kSuffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return 0;
  }
  name.remove_prefix(prefix.size());
  long pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // from_chars accepts a minus sign, and kill treats zero and negative pids as process groups, so
  // only positive ones pass. Reading *end is in bounds because name still ends in ".tmp", which
  // stops the digits. With tag "app", ".app-123-ab.tmp" gives 123.
  if (ec != std::errc() || end == name.data() || *end != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Whether entry is name itself or name followed by "." and a number from 1, as CreateFree picks.
bool IsFreeNameOf(std::string_view entry, std::string_view name) {
  if (entry == name) return true;
  if (entry.size() <= name.size() + 1 || entry.substr(0, name.size()) != name ||
      entry[name.size()] != '.') {
    return false;
  }
  entry.remove_prefix(name.size() + 1);
  long n = 0;
  const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), n);
  return ec == std::errc() && end == entry.data() + entry.size() && n >= 1 && entry[0] != '0';
}

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
// belongs to another user.
bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Flushes the directory dir to the disk, and with it a rename inside it; failures change nothing.
void SyncDir(const std::string& dir) {
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.valid()) ::fsync(dir_fd.get());
}

// Writes text over target in place (see WriteReplacing).
Status WriteInPlace(const std::string& target, std::string_view text) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return SystemError(errno);
  if (!text.empty()) {
    // A file system that cannot reserve says so (EOPNOTSUPP); the write then finds out.
    const int err = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(text.size()));
    if (err != 0 && err != EOPNOTSUPP) return SystemError(err);
  }
  if (Status err = WriteAll(fd.get(), text)) return err;
  if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) return SystemError(errno);
  if (::fsync(fd.get()) != 0) return SystemError(errno);
  if (::close(fd.release()) != 0) return SystemError(errno);
  return std::nullopt;
}

// Writes all of data to file and closes it, flushed to the disk first unless durability says
// otherwise; on any failure the file is removed and the reason returned.
Status WriteAndCloseAs(NewFile& file, std::string_view data, Durability durability) {
  Status err = WriteAll(file.fd.get(), data);
  if (!err && durability == Durability::kFlushed && ::fsync(file.fd.get()) != 0) {
    err = SystemError(errno);
  }
  if (!err && ::close(file.fd.release()) != 0) err = SystemError(errno);
  if (err) {
    file.fd.reset();
    ::unlink(file.path.c_str());
  }
  return err;
}

}  // namespace

Error SystemError(int err) { return Error{std::strerror(err), err}; }

namespace {

// The one reader of ReadFile's two forms: told the size found at open (sized), then each piece.
Status ReadPieces(const std::string& path, size_t max_bytes,
                  const std::function<void(size_t size)>& sized,
                  const std::function<Status(std::string_view piece)>& take) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return SystemError(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SystemError(errno);
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error{"Not a regular file"};
  const auto size = static_cast<uint64_t>(st.st_size);
  const Error too_large{"The file is larger than " + SizeText(max_bytes)};
  if (size > max_bytes) return too_large;
  if (sized) sized(static_cast<size_t>(size));
  // Pseudo-files say 0 and are read to their end, one byte past the bound at most to tell that
  // they broke it; any other file only as far as it reached when opened.
  const size_t want = size > 0 ? static_cast<size_t>(size) : (max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1);
  char buf[65536];
  for (size_t got = 0; got < want;) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, want - got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError(errno);
    }
    got += static_cast<size_t>(n);
    if (got > max_bytes) return too_large;
    if (Status err = take(std::string_view(buf, static_cast<size_t>(n)))) return err;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  std::string out;
  const Status err = ReadPieces(
      path, max_bytes, [&](size_t size) { out.reserve(size); },
      [&](std::string_view piece) -> Status {
        out.append(piece);
        return std::nullopt;
      });
  if (err) return *err;
  return out;
}

Status ReadFile(const std::string& path, size_t max_bytes,
                const std::function<Status(std::string_view piece)>& take) {
  return ReadPieces(path, max_bytes, nullptr, take);
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError(errno);
    }
    // write may take only part of the data; the loop goes on with the rest until nothing is left
    // or an error comes back.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

Result<NewFile> CreateFree(std::string_view dir, std::string_view name, mode_t mode) {
  for (long n = 0;; ++n) {
    NewFile f;
    f.path = Candidate(dir, name, n);
    // O_EXCL makes the test for a free name and the creation one step, so two processes cannot
    // both get the same name. Only EEXIST moves on to the next number.
    f.fd.reset(::open(f.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (f.fd.valid()) return f;
    if (errno != EEXIST) return SystemError(errno);
  }
}

std::optional<std::string> FindFileHolding(std::string_view dir, std::string_view name,
                                           std::string_view data) {
  const std::string where(dir.empty() ? "." : dir);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(where.c_str()), &::closedir);
  if (!d) return std::nullopt;
  while (const dirent* e = ::readdir(d.get())) {
    if (!IsFreeNameOf(e->d_name, name)) continue;
    UniqueFd fd(
        ::openat(::dirfd(d.get()), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) != data.size()) {
      continue;
    }
    std::string held(data.size(), '\0');
    size_t got = 0;
    while (got < held.size()) {
      const ssize_t n = ::read(fd.get(), held.data() + got, held.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == held.size() && held == data) return JoinPath(dir, e->d_name);
  }
  return std::nullopt;
}

Result<NewFile> CreateTemp(std::string_view dir, std::string_view tag, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char unique[40];
    // The pid in the name separates processes and the counter separates calls within one. The
    // masked clock takes at most 6 hex digits and the counter 8, so the text fits the buffer.
    std::snprintf(unique, sizeof unique, "%llx%x", static_cast<unsigned long long>(now) & 0xffffff,
                  counter.fetch_add(1));
    NewFile f;
    f.path = JoinPath(
        dir, "." + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + unique + ".tmp");
    f.fd.reset(::open(f.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!f.fd.valid()) {
      if (errno == EEXIST) continue;
      return SystemError(errno);
    }
    // Freshly created and not yet shared, so the lock is free; a failure only weakens the sweep.
    (void)::flock(f.fd.get(), LOCK_EX | LOCK_NB);
    return f;
  }
  return SystemError(EEXIST);
}

Status WriteAndClose(NewFile& file, std::string_view data) {
  return WriteAndCloseAs(file, data, Durability::kFlushed);
}

Status MakeDirs(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return SystemError(ENOTDIR);
      continue;
    }
    if (::mkdir(prefix.c_str(), 0755) != 0) {
      const int err = errno;
      // Another process may have made it in the meantime.
      if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return SystemError(err);
    }
  }
  return std::nullopt;
}

Status WriteReplacing(const std::string& target, std::string_view text, std::string_view tag,
                      Durability durability) {
  const std::string dir = DirName(target);
  auto tmp = CreateTemp(dir, tag);
  if (!tmp) return WriteInPlace(target, text);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && ::fchmod(tmp->fd.get(), st.st_mode & 07777) != 0) {
    const Error err = SystemError(errno);
    ::unlink(tmp->path.c_str());
    return err;
  }
  if (Status err = WriteAndCloseAs(*tmp, text, durability)) return err;
  if (::rename(tmp->path.c_str(), target.c_str()) != 0) {
    const Error err = SystemError(errno);
    ::unlink(tmp->path.c_str());
    return err;
  }
  // The rename itself is durable only once the directory is on disk; its failure changes nothing.
  if (durability == Durability::kFlushed) SyncDir(dir);
  return std::nullopt;
}

void SyncFileAndDir(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
  SyncDir(DirName(path));
}

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait,
                   const std::string& fallback) {
  fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd_.valid()) fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd_.valid() && !fallback.empty()) {
    fd_.reset(::open(fallback.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  if (!fd_.valid()) return;
  const auto give_up = std::chrono::steady_clock::now() + wait;
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return;
    if (std::chrono::steady_clock::now() >= give_up) {
      timed_out_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<std::string> MoveToFreeName(const std::string& from, std::string_view dir,
                                   std::string_view name) {
  bool can_rename = true;  // some file systems know no renaming that refuses to replace
  for (long n = 0;; ++n) {
    const std::string to = Candidate(dir, name, n);
    if (can_rename) {
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return to;
      }
      if (errno == EEXIST) continue;
      // These three codes mean the flag or call is unsupported here, so the same candidate is
      // tried again with link. Other errors end the search.
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return SystemError(errno);
      can_rename = false;
    }
    // link never replaces either; the second name is then dropped.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return to;
    }
    if (errno != EEXIST) return SystemError(errno);
  }
}

Result<std::string> WriteNewFile(std::string_view dir, std::string_view name, std::string_view data,
                                 std::string_view tag, mode_t mode) {
  auto tmp = CreateTemp(dir, tag, mode);
  if (!tmp) return tmp.error();
  const std::string tmp_path = tmp->path;
  // WriteAndClose has already removed the temporary file when it fails; after a failed move it is
  // still there and is removed below.
  if (Status err = WriteAndClose(*tmp, data)) return *err;
  auto path = MoveToFreeName(tmp_path, dir, name);
  if (!path) ::unlink(tmp_path.c_str());
  return path;
}

int RemoveStaleTemps(std::string_view dir, std::string_view tag) {
  const std::string where(dir.empty() ? "." : dir);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(where.c_str()), &::closedir);
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d.get())) {
    const pid_t owner = TempOwner(e->d_name, tag);
    // Files of this process are skipped because another thread may still be writing them.
    if (owner == 0 || owner == ::getpid() || Running(owner)) continue;
    // The pid may belong to another machine sharing the directory: a held lock means in use.
    UniqueFd fd(
        ::openat(::dirfd(d.get()), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A file that cannot be locked is kept. One that cannot be opened is still removed, since its
    // owner's pid is known to be gone.
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(::dirfd(d.get()), e->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace base

#pragma once
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

namespace sktest {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for assertions.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// The names in dir, sorted, without "." and "..".
std::vector<std::string> DirEntries(const std::string& dir);

// Runs f as an unprivileged user (in a child process when this one is root, for whom permission
// bits do not hold) and gives its exit status.
int RunUnprivileged(const std::function<int()>& f);

// Writes beyond this many bytes fail with EFBIG while the guard lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

}  // namespace sktest

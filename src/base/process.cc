#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "base/unique_fd.h"

extern char** environ;

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

// How often, in milliseconds, a read of a child's output looks whether the child has ended.
constexpr long long kCheckEnded = 100;

// What the child starts from: every signal at its default and none blocked. The browser blocks
// the job-control signals on all its threads and ignores SIGPIPE, and both would otherwise be
// inherited across exec (Ctrl-C would not reach telnet, a text browser could not die of a
// closed pipe).
class SpawnAttr {
 public:
  explicit SpawnAttr(short extra_flags) {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  void Null(int fd, int flags) { posix_spawn_file_actions_addopen(&fa_, fd, "/dev/null", flags, 0); }
  void Dup(int from, int to) { posix_spawn_file_actions_adddup2(&fa_, from, to); }
  const posix_spawn_file_actions_t* get() const { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// A started child: killed (with its process group when it leads one) and reaped on every way out
// unless it was waited for. What is left of its group once it has ended is killed too.
class Child {
 public:
  Child(pid_t pid, bool own_group) : pid_(pid), group_(own_group ? pid : 0) {}
  ~Child() {
    if (pid_ > 0) {
      Kill();
      Wait();
    }
    KillGroup();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Kill() const { ::kill(group_ > 0 ? -group_ : pid_, SIGKILL); }
  // Kills whatever is left in its group. The group's number is not given to another process
  // while any member lives, so once it is empty the kill reaches nothing.
  void KillGroup() const {
    if (group_ > 0) ::kill(-group_, SIGKILL);
  }
  // Blocks until it ends; its wait status.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }
  // Whether it ended by deadline (polling), given up early when stop_fd (unless -1) becomes
  // readable; its wait status in *status.
  bool WaitUntil(Clock::time_point deadline, int* status, int stop_fd = -1) {
    for (;;) {
      const pid_t rc = ::waitpid(pid_, status, WNOHANG);
      if (rc == pid_ || (rc < 0 && errno != EINTR)) {
        pid_ = -1;
        return true;
      }
      if (Clock::now() >= deadline) return false;
      pollfd p{stop_fd, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) return false;
    }
  }
  bool Ended() const { return pid_ <= 0; }

 private:
  pid_t pid_;
  pid_t group_;  // its process group when it leads one, else 0
};

std::vector<char*> CArgv(const Argv& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

Result<pid_t> Spawn(const Argv& argv, const FileActions& fa, const SpawnAttr& attr) {
  if (argv.empty() || argv[0].empty()) return Error{"No program to run"};
  pid_t pid = -1;
  std::vector<char*> args = CArgv(argv);
  // glibc reports a failed exec (a missing program, say) as the result of posix_spawnp itself.
  const int rc = ::posix_spawnp(&pid, args[0], fa.get(), attr.get(), args.data(), environ);
  if (rc != 0) return SystemError(rc);
  return pid;
}

Status FromWaitStatus(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error{"exit status " + std::to_string(WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) {
    const char* name = sigdescr_np(WTERMSIG(status));
    return Error{"signal: " + std::string(name ? name : std::to_string(WTERMSIG(status)))};
  }
  return Error{"ended abnormally"};
}

std::string Seconds(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " milliseconds";
}

class PosixRunner final : public Runner {
 public:
  Result<std::string> Output(const Argv& argv, const OutputLimits& limits) override {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return SystemError(errno);
    UniqueFd read_end(fds[0]), write_end(fds[1]);
    FileActions fa;
    fa.Null(STDIN_FILENO, O_RDONLY);
    fa.Dup(write_end.get(), STDOUT_FILENO);
    fa.Null(STDERR_FILENO, O_WRONLY);
    // A session of its own: no controlling terminal, so nothing it runs can write to the
    // user's screen through /dev/tty past what is made of its output; and a group of its own
    // (the session's), so that a kill reaches whatever it started too.
    SpawnAttr attr(POSIX_SPAWN_SETSID);
    auto pid = Spawn(argv, fa, attr);
    if (!pid) return pid.error();
    Child child(*pid, true);
    write_end.reset();

    const Clock::time_point deadline = Clock::now() + limits.time;
    const Error late{argv[0] + " did not finish within " + Seconds(limits.time)};
    std::string out;
    char buf[64 << 10];
    int status = 0;
    // Reads until the pipe closes, or until the child has ended while something it left behind
    // (a daemon) holds the pipe open: then only what is already in the pipe is taken.
    bool drain = false;
    // Killed with its group, and reaped, by the Child on the way out.
    const Error stopped{argv[0] + std::string(kStoppedRunText)};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 && !drain) return late;
      // A descriptor of -1 is ignored by poll.
      pollfd p[2] = {{read_end.get(), POLLIN, 0}, {limits.stop_fd, POLLIN, 0}};
      const int wait = drain ? 0 : static_cast<int>(std::min<long long>(left.count(), kCheckEnded));
      const int rc = ::poll(p, 2, wait);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return SystemError(errno);
      }
      if (p[1].revents != 0) return stopped;
      if (rc == 0) {
        if (drain) break;
        drain = child.WaitUntil(Clock::now(), &status);
        continue;
      }
      const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return SystemError(errno);
      }
      if (n == 0) break;
      if (out.size() + static_cast<size_t>(n) > limits.max_bytes) {
        return Error{argv[0] + " wrote more than " + SizeText(limits.max_bytes)};
      }
      out.append(buf, static_cast<size_t>(n));
    }
    if (!child.Ended() && !child.WaitUntil(deadline, &status, limits.stop_fd)) {
      return Clock::now() < deadline ? stopped : late;
    }
    child.KillGroup();
    if (Status err = FromWaitStatus(status)) return *err;
    return out;
  }

  Status Foreground(const Argv& argv) override {
    FileActions fa;
    // Stays in the terminal's foreground group, so that the keys' signals reach it.
    SpawnAttr attr(0);
    auto pid = Spawn(argv, fa, attr);
    if (!pid) return pid.error();
    Child child(*pid, false);
    return FromWaitStatus(child.Wait());
  }

  Status Detached(const Argv& argv) override {
    FileActions fa;
    fa.Null(STDIN_FILENO, O_RDONLY);
    fa.Null(STDOUT_FILENO, O_WRONLY);
    fa.Null(STDERR_FILENO, O_WRONLY);
    // A session of its own: no key typed in the browser's terminal reaches it.
    SpawnAttr attr(POSIX_SPAWN_SETSID);
    auto pid = Spawn(argv, fa, attr);
    if (!pid) return pid.error();
    const pid_t child = *pid;
    std::thread([child] {
      int status;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return std::nullopt;
  }
};

}  // namespace

Runner& SystemRunner() {
  static PosixRunner runner;
  return runner;
}

bool FindOnPath(std::string_view name, std::string_view path) {
  if (name.empty() || name.find('/') != std::string_view::npos || path.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(path.find(':', start), path.size());
    std::string dir(path.substr(start, end - start));
    if (dir.empty()) dir = ".";  // an empty element is the working directory
    const std::string file = dir + "/" + std::string(name);
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) {
      return true;
    }
    if (end == path.size()) return false;
    start = end + 1;
  }
}

}  // namespace base

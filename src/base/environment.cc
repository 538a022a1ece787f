/*
 * Gathers the user's home, the working directory and a few environment variables into one
 * Environment. ReadEnvironment does the lookups, and ChooseHome settles the home from them. A
 * failed lookup gives an empty string, or nullopt for the working directory.
 */
#include "base/environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace base {
namespace {

std::string AccountHome() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
    // The entry did not fit: the buffer doubles until it holds 1 MiB, after which ERANGE counts as
    // failure.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return "";
    // pw_dir points into buf, so it is copied out before buf is freed.
    return found->pw_dir;
  }
}

std::optional<std::string> WorkingDirectory() {
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE || buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string ChooseHome(const std::string& account, const std::string& variable,
                       const std::optional<std::string>& cwd) {
  // An existing directory wins, the account's first; with neither, a non-empty name is still
  // returned, so callers may get a path that does not exist.
  for (const std::string* home : {&account, &variable})
    if (IsDirectory(*home)) return *home;
  if (!account.empty()) return account;
  if (!variable.empty()) return variable;
  return cwd.value_or("/");
}

Environment ReadEnvironment() {
  Environment env;
  env.account_home = AccountHome();
  env.cwd = WorkingDirectory();
  env.home = ChooseHome(env.account_home, Variable("HOME"), env.cwd);
  env.xdg_config_home = Variable("XDG_CONFIG_HOME");
  env.display = Variable("DISPLAY");
  env.wayland_display = Variable("WAYLAND_DISPLAY");
  env.path = Variable("PATH");
  return env;
}

}  // namespace base

/*
 * Checks ReadEnvironment against the live process: each test changes real variables or the working
 * directory, takes a snapshot and compares it with what the system reports. That state is
 * process-wide, so ScopedVar restores variables when it goes out of scope, and the directory test
 * changes back by hand.
 */
#include "base/environment.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace {

// Sets a variable for one test and puts the old value back.
class ScopedVar {
 public:
  ScopedVar(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ReadEnvironment, ReadsTheProcess) {
  ScopedVar display("DISPLAY", ":7");
  ScopedVar wayland("WAYLAND_DISPLAY", nullptr);
  ScopedVar xdg("XDG_CONFIG_HOME", "/cfg/here");
  ScopedVar path("PATH", "/a:/b");
  const base::Environment env = base::ReadEnvironment();
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(cwd.string(), env.cwd.value_or("(none)"));
  const passwd* pw = getpwuid(geteuid());
  const std::string account = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
  EXPECT_EQ(account, env.account_home);
  // The fallback to HOME applies only when the user database gives no directory, so the expected
  // value depends on the account running the test.
  EXPECT_EQ(account.empty() ? std::string(getenv("HOME")) : account, env.home);
  EXPECT_EQ(":7", env.display);
  EXPECT_EQ("", env.wayland_display);
  EXPECT_EQ("/cfg/here", env.xdg_config_home);
  EXPECT_EQ("/a:/b", env.path);
}

TEST(ReadEnvironment, RemovedWorkingDirectoryIsUnknown) {
  std::error_code ec;
  const std::filesystem::path before = std::filesystem::current_path(ec);
  ASSERT_FALSE(ec);
  sktest::TempDir dir;
  const std::string gone = dir.Join("gone");
  ASSERT_EQ(0, mkdir(gone.c_str(), 0700));
  ASSERT_EQ(0, chdir(gone.c_str()));
  ASSERT_EQ(0, rmdir(gone.c_str()));
  const base::Environment env = base::ReadEnvironment();
  // Changed back before the result is judged, since later tests share this working directory.
  ASSERT_EQ(0, chdir(before.c_str()));
  EXPECT_FALSE(env.cwd.has_value()) << *env.cwd;
  EXPECT_FALSE(env.home.empty());
}

}  // namespace

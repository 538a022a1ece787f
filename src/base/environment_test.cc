/*
 * Checks what is read from the process's surroundings and how a home directory is picked from it.
 * Variables and the working directory belong to the whole process, so a test that changes one puts
 * it back: variables through a guard object, the directory by hand. Where the machine decides the
 * answer, the expected value is taken from the same system sources.
 */
#include "base/environment.h"

#include <fcntl.h>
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
    // A null value unsets the variable. The old value is copied first, since setenv may invalidate
    // what getenv returned.
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  // Empty when the variable was unset, which the destructor must tell apart from one set to "".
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
  // HOME stays as the machine has it: giving ChooseHome the same three inputs shows that
  // ReadEnvironment passes them on in the right order.
  EXPECT_EQ(base::ChooseHome(account, getenv("HOME") ? getenv("HOME") : "", env.cwd), env.home);
  EXPECT_EQ(":7", env.display);
  EXPECT_EQ("", env.wayland_display);
  EXPECT_EQ("/cfg/here", env.xdg_config_home);
  EXPECT_EQ("/a:/b", env.path);
}

TEST(ChooseHome, TakesTheFirstHomeThatIsADirectory) {
  sktest::TempDir dir;
  const std::string db = dir.Join("db"), var = dir.Join("var"), file = dir.Join("file");
  const std::string missing = dir.Join("missing");
  ASSERT_EQ(0, mkdir(db.c_str(), 0700));
  ASSERT_EQ(0, mkdir(var.c_str(), 0700));
  // A failed creat gives -1, which close refuses, so one check covers both calls.
  ASSERT_EQ(0, close(creat(file.c_str(), 0600)));
  struct Case {
    std::string account, variable;
    std::optional<std::string> cwd;
    std::string want;
  };
  const Case cases[] = {
      {db, var, "/w", db},
      {missing, var, "/w", var},  // the database's home is gone: $HOME serves
      {file, var, "/w", var},
      {"", var, "/w", var},
      {missing, dir.Join("also-missing"), "/w", missing},  // neither: start-up says why
      {"", missing, "/w", missing},
      {"", "", "/w", "/w"},
      {"", "", std::nullopt, "/"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.account + " | " + k.variable);
    EXPECT_EQ(k.want, base::ChooseHome(k.account, k.variable, k.cwd));
  }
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
  ASSERT_EQ(0, chdir(before.c_str()));
  // The message is evaluated only when the check fails, that is, when there is a value to print.
  EXPECT_FALSE(env.cwd.has_value()) << *env.cwd;
  EXPECT_FALSE(env.home.empty());
}

}  // namespace

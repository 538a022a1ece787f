#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "client.h"
#include "support/test_client.h"

namespace {

namespace fs = std::filesystem;

TEST(SaveName, ControlsInsideTheNameBecomeUnderscores) {
  struct Case {
    std::string_view resource, want;
  };
  const Case cases[] = {
      {"/find\tcats", "find_cats"},  // a search page's address
      {"/a\x1b[2Jb", "a_[2Jb"},
      {"/x\x7fy\xc2\x85z", "x_y_z"},          // DEL and a C1 control
      {"/\tcaf\xc3\xa9\r\n", "caf\xc3\xa9"},  // the ends are still trimmed
      {"/bad\xffname", "bad\xffname"},        // an invalid byte is no control
      // Names that would be the save directory or its parent.
      {"/dir/.", "index"},
      {"/dir/ ..\r\n", "index"},
      {"..", "index"},
      {"/dir/...", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Quote(c.resource));
    EXPECT_EQ(c.want, SaveName(c.resource, "index"));
  }
}

TEST(WriteFile, AKillPartWayLeavesNothingUnderTheRealName) {
  sktest::TestClient t;
  const std::string save = t.dir.Join("save");
  // The write is cut short by SIGXFSZ, whose default action kills the process there and then.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto lock = t.Lock();
    t.c.saveFileFromData(std::string(5000, 'x'), "doc.txt");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(SIGXFSZ, WTERMSIG(status));
  for (const std::string& name : sktest::DirEntries(save)) {
    EXPECT_TRUE(base::StartsWith(name, ".skerrivane-")) << name;
  }

  // The next start sweeps the dead copy's temporary away.
  t.c.LoadConfigNow();
  EXPECT_TRUE(sktest::DirEntries(save).empty());
}

TEST(WriteFile, SavesUnderTheFirstFreeNameWithoutReplacing) {
  sktest::TestClient t;
  const std::string save = t.dir.Join("save");
  sktest::WriteFile(save + "/doc.txt", "older");
  auto lock = t.Lock();
  t.c.saveFileFromData("newer", "doc.txt");
  EXPECT_EQ("File saved to: " + save + "/doc.txt.1", t.c.Message);
  EXPECT_EQ("older", sktest::ReadFile(save + "/doc.txt"));
  EXPECT_EQ("newer", sktest::ReadFile(save + "/doc.txt.1"));
  EXPECT_EQ((std::vector<std::string>{"doc.txt", "doc.txt.1"}), sktest::DirEntries(save));
}

}  // namespace

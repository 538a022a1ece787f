#pragma once
// A client record on a FakeTerminal in a fresh directory, sized 24 x 80, with the configuration
// and save directories inside the directory. Header-only: it needs the core, which the test
// support library does not link.
#include <filesystem>
#include <mutex>
#include <string>

#include "client.h"
#include "defaults.h"
#include "support/fake_runner.h"
#include "support/fake_terminal.h"
#include "support/temp_dir.h"

namespace sktest {

struct TestClient {
  FakeTerminal term;
  TempDir dir;
  FakeRunner runner;
  Environment env{.home = dir.Join("home"),
                  .xdg_config_home = dir.Join("config"),
                  .account_home = dir.Join("home"),
                  .cwd = dir.path()};
  client c{term, MakeDefaultOptions(env), env, &runner};

  TestClient(int rows = 24, int cols = 80) {
    std::filesystem::create_directories(env.home);
    std::filesystem::create_directories(dir.Join("save"));
    c.Options["savelocation"] = dir.Join("save");
    c.Height = rows;
    c.Width = cols;
    term.SetSize(rows, cols);
  }
  std::unique_lock<std::timed_mutex> Lock() { return std::unique_lock(c.mu); }
};

// Called with c.mu held: lets the visits that keys and commands start, and any other background
// work, run to their end, and holds c.mu again.
inline void Settle(client& c) {
  c.mu.unlock();
  c.WaitForBackground();
  c.mu.lock();
}

}  // namespace sktest

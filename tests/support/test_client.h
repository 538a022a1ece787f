#pragma once
// A client record on a FakeTerminal in a fresh directory, sized 24 x 80, with the configuration
// and save directories inside the directory. Header-only: it needs the core, which the test
// support library does not link.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
  // Waits up to limit for done, checked with c.mu held; whether it came.
  bool Within(std::chrono::steady_clock::duration limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        auto lock = Lock();
        if (done()) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

// Called with c.mu held: lets the visits that keys and commands start, and any other background
// work, run to their end, and holds c.mu again.
inline void Settle(client& c) {
  c.mu.unlock();
  c.WaitForBackground();
  c.mu.lock();
}

}  // namespace sktest

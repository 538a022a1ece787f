// Saves the configuration file again and again, alternating between two complete states, until
// it is killed: the subject of the kill-while-saving test. Usage: config_saver DIR BOOKMARKS
// It starts like the program (the start-up load and sweep), prints "ready" once the file is
// loaded, then saves without end and prints "saved" after each save.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client.h"
#include "defaults.h"
#include "integration/saver_states.h"
#include "support/fake_terminal.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: config_saver DIR BOOKMARKS\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int marks = std::atoi(argv[2]);
  sktest::FakeTerminal term;
  client c(term, MakeDefaultOptions(Environment{dir, dir}));
  c.LoadConfigNow();
  std::printf("ready\n");
  std::fflush(stdout);
  std::scoped_lock lock(c.mu);
  for (int i = 0;; ++i) {
    sktest::ApplySaverState(c, i % 2 == 0 ? 'A' : 'B', marks);
    if (base::Status err = c.saveConfig()) {
      std::fprintf(stderr, "config_saver: %s\n", err->message.c_str());
      return 1;
    }
    std::printf("saved\n");
    std::fflush(stdout);
  }
}

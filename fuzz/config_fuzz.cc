// The configuration file: whatever the commands accept (options set, bookmarks added and deleted,
// pins made and purged) and the writer saves, a fresh start reads back to the same state, with
// no complaint about the file.
// Input: a gopher menu whose links the page offers (for "ADD n ..." and "."), then a record
// separator (0x1E), then command lines; a line "PIN word" pins a certificate for the host of
// gemini://word, as a visit would.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/text.h"
#include "client.h"
#include "cmdparse/parser.h"
#include "defaults.h"
#include "fuzz_check.h"
#include "gemini/tofu.h"
#include "gopher/gopher_internal.h"
#include "support/fake_terminal.h"

using fuzzcheck::Require;

namespace {

// A directory on a memory file system where there is one, so saves cost no disk writes.
const std::string& Dir() {
  static const std::string dir = [] {
    std::string templ = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/sk-config-fuzz-XXXXXX"
                                                                  : "/tmp/sk-config-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) __builtin_trap();
    std::filesystem::create_directories(templ + "/home");
    return templ;
  }();
  return dir;
}

bool Acceptable(const cmdparse::Command& c) {
  const std::string& a = c.Action;
  if (a == "SET" || a == "S") {
    // The certificate options make the program read the files they name; that reading is not
    // what this target is about.
    return c.Value.empty() || !c.Value[0].starts_with("tls");
  }
  return a == "ADD" || a == "A" || a == "DELETE" || a == "D" || a == "PURGE" || a == "P";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t sep = in.find('\x1e');
  const std::string_view menu = sep == std::string_view::npos ? "" : in.substr(0, sep);
  const std::string_view commands = sep == std::string_view::npos ? in : in.substr(sep + 1);

  const Environment env{Dir() + "/home", Dir() + "/config"};
  std::filesystem::remove_all(env.xdg_config_home);

  sktest::FakeTerminal term_a;
  client a(term_a, MakeDefaultOptions(env));
  {
    std::scoped_lock lock(a.mu);
    a.Height = 24;
    a.Width = 80;
    a.loadConfig();
    const gopher::Reply r = gopher::parseMap(menu);
    auto u = MakeUrl("gopher://host.example/1/menu", a.AddressContext());
    Page pg = MakePage(*u, r.text, {});
    pg.Links = r.links;
    a.PageState.Add(std::move(pg));

    int count = 0;
    for (const std::string& line : base::Split(commands, "\n")) {
      if (++count > 24) break;
      if (line.starts_with("PIN ")) {
        auto host = MakeUrl("gemini://" + line.substr(4), a.AddressContext());
        if (!host || host->Scheme != "gemini") continue;
        a.Certs.Add(host->Host, gemini::hashCert(line));
        Require(!a.saveConfig(), "a pin could not be saved");
        continue;
      }
      auto cmd = cmdparse::NewParser(line).Parse();
      if (!cmd || !Acceptable(*cmd)) continue;
      (void)a.routeCommandInput(*cmd);
    }
  }

  sktest::FakeTerminal term_b;
  client b(term_b, MakeDefaultOptions(env));
  std::scoped_lock lock(b.mu, a.mu);
  b.loadConfig();
  Require(b.StartupNotice().empty(), "the saved file does not read back");
  Require(b.Options == a.Options, "options read back differently");
  Require(b.BookMarks.Titles == a.BookMarks.Titles && b.BookMarks.Links == a.BookMarks.Links,
          "bookmarks read back differently");
  Require(b.BookMarks.Length == a.BookMarks.Length, "the bookmark count differs");
  Require(b.Certs.Pins() == a.Certs.Pins(), "pins read back differently");
  return 0;
}

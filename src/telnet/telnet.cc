#include "telnet/telnet.h"

#include "base/text.h"

namespace telnet {

base::Result<std::string> StartSession(base::Runner& runner, const LendTerminal& lend,
                                       std::string_view host, std::string_view port) {
  // telnet would take such a host, or port, for an option of its own.
  for (std::string_view arg : {host, port}) {
    if (!arg.empty() && arg[0] == '-') {
      return base::Error{"Refusing to start telnet with " + base::Quote(arg) +
                         ", which begins with \"-\""};
    }
  }
  const base::Argv argv{"telnet", std::string(host), std::string(port)};
  const base::Status err = lend([&] { return runner.Foreground(argv); });
  if (err) return base::Error{"Telnet error response: " + err->message};
  return std::string("Telnet session terminated");
}

}  // namespace telnet

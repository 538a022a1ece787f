#pragma once
// Telnet sessions: the terminal handed to the telnet command for host and port until it ends.
#include <functional>
#include <string>
#include <string_view>

#include "base/process.h"
#include "base/result.h"

namespace telnet {

// Runs run with the terminal handed over to it, and takes the terminal back afterwards whatever
// happened; what run returned, or the failure to take the terminal back.
using LendTerminal = std::function<base::Status(const std::function<base::Status()>& run)>;

// Runs "telnet host port" (no shell) in the foreground through lend. A host beginning with "-"
// is refused before anything is run or handed over. The result is "Telnet session terminated",
// or the error "Telnet error response: %s" when telnet could not start or ended with a failure.
base::Result<std::string> StartSession(base::Runner& runner, const LendTerminal& lend,
                                       std::string_view host, std::string_view port);

}  // namespace telnet

// Telnet sessions for any host and port: no argument that could pass for an option reaches the
// telnet command, the terminal is handed over only for a session that runs, and what runs is
// exactly "telnet host port".
// Input: host and port, separated by a NUL byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "support/fake_runner.h"
#include "telnet/telnet.h"

using fuzzcheck::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string host(in.substr(0, cut));
  const std::string port(cut == std::string_view::npos ? "" : in.substr(cut + 1));

  sktest::FakeRunner runner;
  runner.SetReply("telnet", {});
  int lent = 0;
  const telnet::LendTerminal lend = [&](const std::function<base::Status()>& run) {
    ++lent;
    return run();
  };
  auto result = telnet::StartSession(runner, lend, host, port);
  const auto calls = runner.Calls();
  Require(calls.size() <= 1 && lent == static_cast<int>(calls.size()),
          "the terminal is lent without a session, or a session runs twice");
  for (const auto& call : calls) {
    Require(call.verb == sktest::FakeRunner::Verb::kForeground, "telnet is not run on the terminal");
    Require(call.argv == base::Argv{"telnet", host, port}, "telnet is run with other arguments");
    for (size_t i = 1; i < call.argv.size(); ++i) {
      Require(call.argv[i].empty() || call.argv[i][0] != '-', "an argument passes for an option");
    }
  }
  if (!host.empty() && host[0] == '-') Require(!result && calls.empty(), "a host like an option runs");
  if (calls.empty()) Require(!result.has_value(), "a session that never ran reports success");
  return 0;
}

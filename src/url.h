#pragma once
// Addresses: every text that is to be visited becomes a Url through MakeUrl before anything is
// fetched.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct Url {
  std::string Scheme;         // lower case: gopher, gemini, http, https, telnet, finger, local, ...
  std::string Host;           // as typed, an IPv6 address without brackets; empty for local paths
  std::string Port;           // decimal text, the scheme's default when none was typed
  std::string Resource;       // gopher selector, path, finger user or absolute local path
  std::string Full;           // the canonical address rebuilt from the fields above
  std::string Mime;           // gopher item type; empty for other schemes
  bool DownloadOnly = false;  // gopher items that are saved rather than shown
};

// What address parsing needs from outside the text itself.
struct UrlContext {
  std::string default_scheme = "gopher";  // for text typed without a scheme
  std::string home;                       // what "~" stands for; empty when unknown
  std::optional<std::string> cwd;         // empty when the working directory is unknown
};

// Parses one address text; the error is one of "Invalid url, unable to parse",
// "Invalid path, unable to parse", "Invalid finger address" or the "Invalid port ..." of a port
// that is not a number from 1 to 65535. A host is a name of ASCII letters, digits, "_", "-" and
// ".", or an IPv6 address in brackets, which Host holds without them in its canonical form and
// Full writes with them. A scheme this program has no handler for gives a record all the same,
// for the caller to refuse; file: addresses are local paths.
base::Result<Url> MakeUrl(std::string_view text, const UrlContext& ctx);

// Readies what MakeUrl needs on its first call (the pattern's compile, about 0.05 ms in a fresh
// process), so that a thread with time to spare can take that off the first visit's way. Safe
// to call from any thread, at any time, any number of times.
void PrepareAddresses();

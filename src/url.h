#pragma once
// Addresses: every text that is to be visited becomes a Url through MakeUrl before anything is
// fetched.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct Url {
  std::string Scheme;         // lower case: gopher, gemini, http, https, telnet, finger, local, ...
  std::string Host;           // as typed; empty for local paths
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
// "Invalid path, unable to parse" or "Invalid finger address".
base::Result<Url> MakeUrl(std::string_view text, const UrlContext& ctx);

// Readies what MakeUrl needs on its first call (the pattern's compile, about 0.05 ms in a fresh
// process), so that a thread with time to spare can take that off the first visit's way. Safe
// to call from any thread, at any time, any number of times.
void PrepareAddresses();

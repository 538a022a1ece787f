// Address parsing: any text either fails with one of the known sentences or gives a record whose
// fields keep their rules (a handled scheme has a host that fits and a port that is a number),
// and whose full address parses again to the same fields, so a reload, a bookmark or the
// header's address leads back to the same place. The first byte picks the default scheme; the
// rest is the address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/path.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "url.h"

using fuzzcheck::Require;

namespace {

bool Same(const Url& a, const Url& b) {
  return a.Scheme == b.Scheme && a.Host == b.Host && a.Port == b.Port && a.Resource == b.Resource &&
         a.Full == b.Full && a.Mime == b.Mime && a.DownloadOnly == b.DownloadOnly;
}

// A scheme as typed, lower-cased: a letter, then letters, digits, "+", "-" and ".".
bool IsLowerScheme(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Only host names of the host alphabet and IPv6 addresses get through, so nothing else can be
// dialled: no user name before an "@", no text after a ";".
bool IsHost(std::string_view s) {
  if (s.find(':') != std::string_view::npos) {
    for (char c : s) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
    }
    return true;
  }
  return fuzzcheck::IsHostName(s);
}

// A port is empty (for the caller to refuse or default) or a number from 1 to 65535.
bool IsPort(std::string_view s) { return s.empty() || fuzzcheck::IsPortNumber(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kSchemes[] = {"gopher", "gemini", "http", "https"};
  UrlContext ctx;
  ctx.default_scheme = kSchemes[data[0] % 4];
  ctx.home = "/home/user";
  ctx.cwd = "/srv/work";
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto u = MakeUrl(text, ctx);
  if (!u) {
    const std::string& m = u.error().message;
    Require(m == "Invalid url, unable to parse" || m == "Invalid finger address" ||
                (m.starts_with("Invalid port \"") &&
                 m.ends_with("\": a port is a number from 1 to 65535")),
            "unknown error text");
    return 0;
  }
  Require(IsLowerScheme(u->Scheme) || u->Scheme == ctx.default_scheme, "scheme is not one");
  const bool handled = u->Scheme == "gopher" || u->Scheme == "gemini" || u->Scheme == "http" ||
                       u->Scheme == "https" || u->Scheme == "telnet" || u->Scheme == "finger";
  if (handled) {
    Require(IsHost(u->Host), "a host that does not fit the host pattern");
    Require(IsPort(u->Port), "a port that is not a number from 1 to 65535");
  }
  if (u->Scheme == "gopher") {
    Require(u->Mime.size() == 1 &&
                std::string_view("01345679gIhisp").find(u->Mime[0]) != std::string_view::npos,
            "gopher type outside the address grammar");
    Require(
        u->DownloadOnly == (std::string_view("017Igh").find(u->Mime[0]) == std::string_view::npos),
        "download-only disagrees with the type");
  } else {
    Require(u->Mime.empty() && !u->DownloadOnly, "a type on a non-gopher address");
  }
  if (u->Scheme == "local") {
    Require(!u->Resource.empty() && u->Resource[0] == '/' &&
                base::CleanPath(u->Resource) == u->Resource,
            "a local path that is not absolute and clean");
  }

  auto again = MakeUrl(u->Full, ctx);
  Require(again.has_value(), "the full address does not parse");
  if (!Same(*u, *again)) {
    for (const Url* x : {&*u, &*again}) {
      std::fprintf(stderr, "%s %s %s %s %s %s %d\n", base::Quote(x->Scheme).c_str(),
                   base::Quote(x->Host).c_str(), base::Quote(x->Port).c_str(),
                   base::Quote(x->Resource).c_str(), base::Quote(x->Full).c_str(),
                   base::Quote(x->Mime).c_str(), x->DownloadOnly);
    }
    Require(false, "the full address parses to other fields");
  }
  return 0;
}

#include "url.h"

#include <re2/re2.h>

#include <optional>
#include <string_view>
#include <utility>

#include "base/path.h"
#include "base/text.h"
#include "net/tcp.h"
#include "protocol.h"

namespace {

constexpr std::string_view kLocalPrefix = "local://";

base::Error invalidUrl() { return base::Error{"Invalid url, unable to parse"}; }
base::Error invalidFinger() { return base::Error{"Invalid finger address"}; }

// Group numbers of the pattern for what follows the scheme: an IPv6 literal inside brackets or a
// host name, the port, then either "/" with the gopher type and the rest, or a rest that begins
// with "?" or "#".
enum Group { kIpv6 = 1, kHost = 2, kPort = 3, kType = 4, kPath = 5, kQuery = 6, kGroups = 7 };

RE2::Options byteOptions() {
  RE2::Options o;
  // Byte mode: in UTF-8 mode an invalid byte anywhere makes the whole text fail to match, while
  // "." must take any byte but a line feed. The rest of the pattern is ASCII either way.
  o.set_encoding(RE2::Options::EncodingLatin1);
  // RE2 would print compile errors to stderr, which is the user's terminal.
  o.set_log_errors(false);
  return o;
}

const RE2& addressPattern() {
  // The groups go by number (Group above), not by name: the first named group a process
  // compiles makes RE2 build a Unicode class for checking names, half a millisecond of start-up.
  // Nothing but ":", "/", "?", "#" or the end may follow the host, so that no other text (a
  // user name before "@", a second host after ";") can pass for the host it starts with.
  static const RE2 pattern(R"(^(?:\[([0-9A-Fa-f:.]+)\]|([\w\-.]+))(?::([^/?#\n]*))?)"
                           R"((?:/([01345679gIhisp])?(.*)|([?#].*))?$)",
                           byteOptions());
  return pattern;
}

}  // namespace

void PrepareAddresses() { (void)addressPattern(); }

namespace {

std::string groupText(const re2::StringPiece& g) {
  return g.data() == nullptr ? std::string() : std::string(g.data(), g.size());
}

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The record of a local path, which is absolute already.
Url localUrl(std::string_view path) {
  Url u;
  u.Scheme = "local";
  u.Resource = base::CleanPath(std::string(path));
  u.Full = std::string(kLocalPrefix) + u.Resource;
  return u;
}

// The local form: text that starts with "/", "." or "~", or with "local://".
base::Result<Url> parseLocal(std::string_view text, const UrlContext& ctx) {
  std::string path(text);
  // The bare "local://" keeps its prefix and so names an entry "local:" in the working directory.
  if (base::StartsWith(path, kLocalPrefix) && path.size() > kLocalPrefix.size()) {
    path.erase(0, kLocalPrefix.size());
  }
  // Only a leading "~", alone or before "/", is the home directory: a file called backup~ or
  // ~notes is itself.
  if (path == "~" || base::StartsWith(path, "~/")) path.replace(0, 1, ctx.home);
  if (path.empty() || path[0] != '/') {
    if (!ctx.cwd) return base::Error{"Invalid path, unable to parse"};
    path = *ctx.cwd + "/" + path;
  }
  return localUrl(path);
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "file:" address: file:///path, file://localhost/path or file:/path, with its %XX escapes
// decoded. rest is what follows "file:" and its "//" (when slashes). Another machine's files
// cannot be reached, and a NUL cannot be part of a path.
base::Result<Url> parseFile(std::string_view rest, bool slashes) {
  if (slashes) {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return invalidUrl();
    const std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && base::AsciiLower(authority) != "localhost") return invalidUrl();
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return invalidUrl();
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    const int hi = rest[i] == '%' && i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
    const int lo = hi >= 0 ? hexValue(rest[i + 2]) : -1;
    if (lo < 0) {
      path += rest[i];
      continue;
    }
    if (hi == 0 && lo == 0) return invalidUrl();
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return localUrl(path);
}

// The finger form; rest is what follows "finger://". Either user@host[:port][/] or
// host[:port]/user[/]: the user is taken from the path when none stands before the "@".
base::Result<Url> parseFinger(std::string_view rest) {
  if (rest.empty()) return invalidFinger();
  Url u;
  u.Scheme = "finger";
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  // Only the first two pieces of each split count, so there is no need to split the whole text.
  std::string_view host_port = authority;
  if (size_t at = authority.find('@'); at != std::string_view::npos) {
    u.Resource = std::string(authority.substr(0, at));
    host_port = authority.substr(at + 1);
    host_port = host_port.substr(0, host_port.find('@'));
  }
  if (u.Resource.empty()) {
    if (path.ends_with('/')) path.remove_suffix(1);
    u.Resource = std::string(path);
  }
  std::string_view after;  // the ":" and the port, if any
  if (host_port.starts_with('[')) {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) return invalidFinger();
    std::optional<std::string> v6 = net::CanonicalIpv6(host_port.substr(1, close - 1));
    if (!v6) return invalidFinger();
    u.Host = std::move(*v6);
    after = host_port.substr(close + 1);
  } else {
    const size_t colon = host_port.find(':');
    u.Host = std::string(host_port.substr(0, colon));
    if (u.Host.empty()) return invalidFinger();
    for (char c : u.Host) {
      if (!isHostChar(c)) return invalidFinger();
    }
    if (colon != std::string_view::npos) after = host_port.substr(colon);
  }
  if (after.empty()) {
    u.Port = "79";
  } else {
    if (after[0] != ':') return invalidFinger();
    const std::string_view port = after.substr(1);
    u.Port = std::string(port.substr(0, port.find(':')));
    if (!u.Port.empty()) {
      if (base::Status err = net::CheckPortNumber(u.Port)) return *err;
    }
  }
  const std::string host_and_port = net::AddressHost(u.Host) + ":" + u.Port;
  u.Full = "finger://";
  if (u.Resource.find_first_of("/@") == std::string::npos) {
    if (!u.Resource.empty()) u.Full += u.Resource + "@";
    u.Full += host_and_port;
  } else {
    // A user that would not read back before an "@" goes in the path, with one more "/" when it
    // ends in one, since reading takes one trailing "/" away.
    u.Full += host_and_port + "/" + u.Resource;
    if (u.Resource.ends_with('/')) u.Full += '/';
  }
  return u;
}

std::string defaultPort(std::string_view scheme) {
  if (scheme == "gopher") return "70";
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "gemini") return "1965";
  if (scheme == "telnet") return "23";
  return "";
}

bool isShownGopherType(std::string_view mime) {
  return mime == "0" || mime == "1" || mime == "7" || mime == "I" || mime == "g" || mime == "h";
}

// A telnet address is a host and a port for the telnet command and nothing else: what follows
// the host, up to the first "/", in place of ":port" is refused as the port it stands for.
base::Status telnetPortError(std::string_view rest) {
  size_t n = 0;
  while (n < rest.size() && isHostChar(rest[n])) ++n;
  if (n == 0 || n == rest.size()) return std::nullopt;
  const std::string_view junk = rest.substr(n, rest.find('/', n) - n);
  if (junk.find('\n') != std::string_view::npos) return std::nullopt;
  return net::CheckPortNumber(junk);
}

// The general form: the scheme's host, port and resource from rest (what follows "scheme://",
// or the whole text when no scheme was typed).
base::Result<Url> parseGeneral(std::string scheme, std::string_view rest) {
  re2::StringPiece g[kGroups];
  if (!addressPattern().Match(re2::StringPiece(rest.data(), rest.size()), 0, rest.size(),
                              RE2::UNANCHORED, g, kGroups)) {
    if (scheme == "telnet") {
      if (base::Status err = telnetPortError(rest)) return *err;
    }
    return invalidUrl();
  }
  Url u;
  u.Scheme = std::move(scheme);
  if (g[kIpv6].data() != nullptr) {
    std::optional<std::string> v6 = net::CanonicalIpv6(groupText(g[kIpv6]));
    if (!v6) return invalidUrl();
    u.Host = std::move(*v6);
  } else {
    u.Host = groupText(g[kHost]);
  }
  u.Port = groupText(g[kPort]);
  if (!u.Port.empty()) {
    if (base::Status err = net::CheckPortNumber(u.Port)) return *err;
  }
  if (u.Port.empty()) u.Port = defaultPort(u.Scheme);
  u.Mime = groupText(g[kType]);
  u.Resource = g[kQuery].data() != nullptr ? groupText(g[kQuery]) : groupText(g[kPath]);

  if (u.Scheme == "gopher") {
    if (u.Mime.empty() || u.Resource.empty() || u.Resource == "/") u.Mime = "1";
    // A search selector that already carries its query is fetched as a menu.
    if (u.Mime == "7" && u.Resource.find('\t') != std::string::npos) u.Mime = "1";
    u.DownloadOnly = !isShownGopherType(u.Mime);
  } else {
    // The type group only means something to gopher; elsewhere it took the first resource byte.
    u.Resource = u.Mime + u.Resource;
    u.Mime.clear();
  }
  u.Full = u.Scheme + "://" + net::AddressHost(u.Host) + ":" + u.Port + "/" + u.Mime + u.Resource;
  return u;
}

struct TypedScheme {
  std::string_view word;  // as typed
  bool slashes = false;   // "//" followed the ":"
  std::string_view rest;  // after the ":" and the "//"
};

// The scheme typed at the front of text: a letter, then letters, digits, "+", "-" or ".", then
// ":". Without "//" after the ":" the word is a host instead when a port number follows it
// (host:port typed without a scheme).
std::optional<TypedScheme> typedScheme(std::string_view text) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !alpha(text[0])) return std::nullopt;
  size_t n = 1;
  while (n < text.size() && (alpha(text[n]) || isDigit(text[n]) || text[n] == '+' ||
                             text[n] == '-' || text[n] == '.')) {
    ++n;
  }
  if (n == text.size() || text[n] != ':') return std::nullopt;
  TypedScheme s{text.substr(0, n), false, text.substr(n + 1)};
  if (s.rest.starts_with("//")) {
    s.slashes = true;
    s.rest.remove_prefix(2);
    return s;
  }
  size_t digits = 0;
  while (digits < s.rest.size() && isDigit(s.rest[digits])) ++digits;
  const bool port_follows =
      digits > 0 && (digits == s.rest.size() ||
                     std::string_view("/?#").find(s.rest[digits]) != std::string_view::npos);
  if (port_follows) return std::nullopt;
  return s;
}

// A scheme nothing here handles: what follows it is kept as typed, for the message that says
// so. With "//" the usual fields are filled where they can be.
Url unsupported(std::string scheme, const TypedScheme& s) {
  if (s.slashes) {
    if (auto u = parseGeneral(scheme, s.rest)) return *u;
  }
  Url u;
  u.Scheme = std::move(scheme);
  u.Resource = std::string(s.rest);
  u.Full = u.Scheme + (s.slashes ? "://" : ":") + u.Resource;
  return u;
}

}  // namespace

base::Result<Url> MakeUrl(std::string_view text, const UrlContext& ctx) {
  if (text.empty()) return invalidUrl();
  if (text[0] == '/' || text[0] == '.' || text[0] == '~' || base::StartsWith(text, kLocalPrefix)) {
    return parseLocal(text, ctx);
  }
  const std::optional<TypedScheme> typed = typedScheme(text);
  if (!typed) return parseGeneral(ctx.default_scheme, text);
  std::string scheme = base::AsciiLower(typed->word);
  if (scheme == "file") return parseFile(typed->rest, typed->slashes);
  if (ProtocolOf(scheme) == Protocol::kUnsupported) return unsupported(std::move(scheme), *typed);
  // A scheme that is handled needs its "//": "gopher:x" is not an address of any kind.
  if (!typed->slashes) return invalidUrl();
  if (scheme == "finger") return parseFinger(typed->rest);
  if (scheme == "local") {
    return parseLocal(std::string(kLocalPrefix) + std::string(typed->rest), ctx);
  }
  return parseGeneral(std::move(scheme), typed->rest);
}

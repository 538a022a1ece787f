#include "url.h"

#include <re2/re2.h>

#include <string_view>
#include <utility>

#include "base/path.h"
#include "base/text.h"

namespace {

constexpr std::string_view kFingerPrefix = "finger://";
constexpr std::string_view kLocalPrefix = "local://";

base::Error invalidUrl() { return base::Error{"Invalid url, unable to parse"}; }

// Group numbers of the address pattern: scheme, host, port, type, resource.
enum Group { kScheme = 2, kHost = 3, kPort = 4, kType = 5, kResource = 6, kGroups = 7 };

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
  static const RE2 pattern(
      R"(^(([a-zA-Z]+):\/\/)?([\w\-\.\d]+)(?::(\d+)?)?(?:/([01345679gIhisp])?)?(.*)?$)",
      byteOptions());
  return pattern;
}

}  // namespace

void PrepareAddresses() { (void)addressPattern(); }

namespace {

std::string groupText(const re2::StringPiece& g) {
  return g.data() == nullptr ? std::string() : std::string(g.data(), g.size());
}

// The finger form; text is the whole address, "finger://" included.
base::Result<Url> parseFinger(std::string_view text) {
  if (text.size() <= kFingerPrefix.size()) return base::Error{"Invalid finger address"};
  Url u;
  u.Scheme = "finger";
  // Only the first two pieces of each split count, so there is no need to split the whole text.
  std::string_view rest = text.substr(kFingerPrefix.size());
  std::string_view host_port = rest;
  if (size_t at = rest.find('@'); at != std::string_view::npos) {
    u.Resource = std::string(rest.substr(0, at));
    host_port = rest.substr(at + 1);
    host_port = host_port.substr(0, host_port.find('@'));
  }
  size_t colon = host_port.find(':');
  u.Host = std::string(host_port.substr(0, colon));
  if (colon == std::string_view::npos) {
    u.Port = "79";
  } else {
    std::string_view port = host_port.substr(colon + 1);
    u.Port = std::string(port.substr(0, port.find(':')));
  }
  u.Full = std::string(kFingerPrefix);
  if (!u.Resource.empty()) u.Full += u.Resource + "@";
  u.Full += u.Host + ":" + u.Port;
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
  Url u;
  u.Scheme = "local";
  u.Resource = base::CleanPath(path);
  u.Full = std::string(kLocalPrefix) + u.Resource;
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

// The general form: everything that is neither finger nor local.
base::Result<Url> parseGeneral(std::string_view text, const UrlContext& ctx) {
  re2::StringPiece g[kGroups];
  if (!addressPattern().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                              RE2::UNANCHORED, g, kGroups)) {
    return invalidUrl();
  }
  Url u;
  u.Scheme = base::AsciiLower(groupText(g[kScheme]));
  if (u.Scheme.empty()) u.Scheme = ctx.default_scheme;
  u.Host = groupText(g[kHost]);
  u.Port = groupText(g[kPort]);
  if (u.Port.empty()) u.Port = defaultPort(u.Scheme);
  u.Mime = groupText(g[kType]);
  u.Resource = groupText(g[kResource]);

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
  u.Full = u.Scheme + "://" + u.Host + ":" + u.Port + "/" + u.Mime + u.Resource;
  return u;
}

}  // namespace

base::Result<Url> MakeUrl(std::string_view text, const UrlContext& ctx) {
  if (text.empty()) return invalidUrl();
  if (base::StartsWith(text, kFingerPrefix)) return parseFinger(text);
  if (text[0] == '/' || text[0] == '.' || text[0] == '~' || base::StartsWith(text, kLocalPrefix)) {
    return parseLocal(text, ctx);
  }
  return parseGeneral(text, ctx);
}

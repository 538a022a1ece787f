// Address parsing: any text either fails with one of the three known sentences or gives a record
// whose fields keep their rules, and whose full address parses again to the same fields, so a
// reload, a bookmark or the header's address leads back to the same place. The first byte picks
// the default scheme; the rest is the address.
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

bool IsLowerLetters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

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
    Require(m == "Invalid url, unable to parse" || m == "Invalid finger address",
            "unknown error text");
    return 0;
  }
  Require(IsLowerLetters(u->Scheme), "scheme is not lower-case letters");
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
  // A general-form address whose scheme is typed "FINGER" or "Local" keeps the general form's full
  // address, which then reads as the finger or the local form: a documented quirk of the grammar.
  const bool general = !text.starts_with("finger://") && !text.starts_with("local://") &&
                       text[0] != '/' && text[0] != '.' && text[0] != '~';
  if (general && (u->Scheme == "finger" || u->Scheme == "local")) return 0;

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

// Link resolution: a resolved reference is absolute, resolving it again changes nothing, and the
// browser's address parser takes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "gemini/gemini.h"
#include "url.h"

using fuzzcheck::Require;

namespace {

// Whether ref begins with a scheme and its colon; such a reference is kept as it is.
bool HasScheme(std::string_view ref) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (ref.empty() || !alpha(ref[0])) return false;
  for (size_t i = 1; i < ref.size(); ++i) {
    const char c = ref[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view ref(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view base = "gemini://h.example:1965/dir/sub/page.gmi?q=1";
  const std::string once = gemini::ResolveReference(base, ref);
  if (ref.empty()) {
    Require(once.empty(), "an empty reference resolved to something");
    return 0;
  }
  Require(gemini::ResolveReference(base, once) == once, "resolving twice differs");
  Require(gemini::ResolveReference("gemini://elsewhere.example/", once) == once,
          "an absolute result depends on the base");
  if (HasScheme(ref)) {
    Require(once == ref, "a reference with a scheme was rewritten");
  } else if (once.starts_with("gemini://h.example:1965/")) {
    // Dot segments are gone: resolving "." against the result keeps its directory.
    const std::string path = once.substr(once.find('/', 9));
    const std::string_view p = std::string_view(path).substr(0, path.find_first_of("?#"));
    Require(p.find("/./") == std::string_view::npos && p.find("/../") == std::string_view::npos &&
                !p.ends_with("/.") && !p.ends_with("/.."),
            "dot segments left in the path");
  }
  // A reference to another host may name one that is no host ("//user@h/"), which MakeUrl
  // rightly refuses; one on the page's own host must always be taken.
  if (once.find('\n') == std::string::npos && once.starts_with("gemini://h.example:1965/")) {
    auto u = MakeUrl(once, UrlContext{});
    Require(u.has_value(), "MakeUrl refused a resolved address");
  }
  return 0;
}

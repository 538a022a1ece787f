// text/gemini rendering: one display line per input line except dropped fence lines, one link
// per link line, and every link either empty, kept with its own scheme, or made absolute.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "gemini/gemini_internal.h"

using fuzzcheck::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  size_t fences = 0;
  size_t lines = 0;
  for (size_t pos = 0;; ++lines) {
    const size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
    fences += line == "```";
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  ++lines;

  const gemini::Document doc =
      gemini::parseGemini(body, "gemini://h.example:1965", "gemini://h.example:1965/a/b.gmi");
  const size_t shown =
      doc.text.empty() && lines == fences ? 0 : fuzzcheck::Count(doc.text, '\n') + 1;
  Require(shown == lines - fences, "line count changed by more than the fences");
  Require(doc.links.size() <= lines, "more links than lines");
  for (const std::string& link : doc.links) {
    Require(link.empty() || link.find(':') != std::string::npos, "a link left relative");
  }
  return 0;
}

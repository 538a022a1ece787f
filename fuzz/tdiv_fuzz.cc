// Pictures through the real decoders: the first byte picks the dot width, the rest is the file.
// Whatever the bytes, the result is the four fallback lines or a picture: rows of braille cells and
// spaces, all of one length, then one empty line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "tdiv/tdiv.h"

using fuzzcheck::Require;

namespace {

bool isCellRow(const std::string& line, size_t& cells) {
  cells = 0;
  for (size_t i = 0; i < line.size(); ++cells) {
    if (line[i] == ' ') {
      ++i;
    } else if (line.compare(i, 2, "\xE2\xA0") == 0 && i + 2 < line.size()) {
      i += 3;  // U+2800 to U+283F
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int width = data[0] % 301;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string> lines = tdiv::Render(file, width);
  static const std::vector<std::string> kFallback = {"Unable to render image.",
                                                     "Please download using:", "", "   :w ."};
  if (lines == kFallback) return 0;
  Require(!lines.empty() && lines.back().empty(), "a picture does not end with an empty line");
  const size_t want = static_cast<size_t>(width / 2);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    size_t cells = 0;
    Require(isCellRow(lines[i], cells), "a row is not braille cells and spaces");
    Require(cells == want, "a row is not half the dot width");
  }
  return 0;
}

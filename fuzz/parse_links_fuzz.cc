// Text-browser dumps split into text and links. The text must be a prefix of the dump ending
// where its last "References" starts (or the whole dump), and every link a trimmed piece of one
// line after it; for a w3m dump the same with its "References:" line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.h"

namespace {

void CheckW3m(std::string_view in) {
  const http::Page page = http::parseW3mLinks(in);
  const size_t heading = in.rfind("\nReferences:\n");
  if (heading == std::string_view::npos) {
    if (page.Content != in || !page.Links.empty()) __builtin_trap();
    return;
  }
  if (page.Content != in.substr(0, heading + 1)) __builtin_trap();
  const std::string_view rest = in.substr(heading);
  size_t opens = 0;
  for (char c : rest) opens += c == '[';
  if (page.Links.size() > opens) __builtin_trap();
  for (const std::string& link : page.Links) {
    if (link.find('\n') != std::string::npos || rest.find(link) == std::string_view::npos) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckW3m(in);
  const http::Page page = http::parseLinks(in);
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const size_t last = in.rfind("References");
  if (last == std::string_view::npos || last == 0) {
    if (page.Content != in || !page.Links.empty()) __builtin_trap();
    return 0;
  }
  if (page.Content != in.substr(0, last)) __builtin_trap();
  const std::string_view rest = in.substr(last);
  size_t points = 0;
  for (char c : rest) points += c == '.';
  if (page.Links.size() > points) __builtin_trap();
  for (const std::string& link : page.Links) {
    if (link.find('\n') != std::string::npos || rest.find(link) == std::string_view::npos) {
      __builtin_trap();
    }
    if (!link.empty() && (kBlanks.find(link.front()) != std::string_view::npos ||
                          kBlanks.find(link.back()) != std::string_view::npos)) {
      __builtin_trap();
    }
  }
  return 0;
}

// Text-browser dumps split into text and links. The text must be a prefix of the dump ending
// where its last "References" starts (or the whole dump), and every link a trimmed piece of one
// line after it; for a w3m dump the same with its "References:" line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/http.h"

using fuzzcheck::Require;

namespace {

// The checks both dump formats share, for a page whose text ends at text_end and whose list of
// references starts at list (npos when the dump has none): no more links than marks, each one
// line of the list.
void CheckSplit(const http::Page& page, std::string_view in, size_t text_end, size_t list,
                char mark) {
  if (list == std::string_view::npos) {
    Require(page.Content == in && page.Links.empty(), "a dump without references was split");
    return;
  }
  Require(page.Content == in.substr(0, text_end), "the text is not the dump up to its references");
  const std::string_view rest = in.substr(list);
  Require(page.Links.size() <= fuzzcheck::Count(rest, mark), "more links than references");
  for (const std::string& link : page.Links) {
    Require(link.find('\n') == std::string::npos && rest.find(link) != std::string_view::npos,
            "a link that is not a piece of one reference line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t heading = in.rfind("\nReferences:\n");
  CheckSplit(http::parseW3mLinks(in), in, heading + 1, heading, '[');

  const http::Page page = http::parseLinks(in);
  size_t last = in.rfind("References");
  if (last == 0) last = std::string_view::npos;
  CheckSplit(page, in, last, last, '.');
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  for (const std::string& link : page.Links) {
    Require(link.empty() || (kBlanks.find(link.front()) == std::string_view::npos &&
                             kBlanks.find(link.back()) == std::string_view::npos),
            "a link is not trimmed");
  }
  return 0;
}

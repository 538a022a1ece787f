// Gopher menus: every line of the reply gives exactly one display line, items are numbered from 1
// in order with their own display text, and the address of an item on a well-formed host and port
// parses back to that host, port, type and selector, so following the link fetches that item.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "fuzz_check.h"
#include "gopher/gopher_internal.h"
#include "url.h"

using fuzzcheck::Require;

namespace {

// Empty pieces are kept, so n separators always give n + 1 pieces: "a\n" gives "a" and "", and ""
// gives one empty piece. Callers can therefore read the first piece without a check. The pieces
// are views into s, which has to outlive them.
std::vector<std::string_view> SplitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    const size_t at = s.find(sep, pos);
    out.push_back(s.substr(pos, at == std::string_view::npos ? at : at - pos));
    if (at == std::string_view::npos) return out;
    pos = at + 1;
  }
}

// A host the menu line names that the address parser must take: the host alphabet, not led by ".".
bool IsHost(std::string_view s) { return fuzzcheck::IsHostName(s) && s[0] != '.'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view menu(reinterpret_cast<const char*>(data), size);
  const gopher::Reply r = gopher::parseMap(menu);
  const std::vector<std::string_view> in = SplitAll(menu, '\n');
  const std::vector<std::string_view> out = SplitAll(r.text, '\n');
  Require(in.size() == out.size(), "display lines are not one per menu line");

  size_t items = 0;
  const UrlContext ctx{"gopher", "/home/user", "/srv/work"};
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string_view line = base::Trim(in[i], "\r\n");
    const std::string_view shown = out[i];
    if (line == ".") {
      Require(shown.empty(), "the end line is shown");
      continue;
    }
    const std::vector<std::string_view> fields = SplitAll(line, '\t');
    const std::string_view display = fields[0].size() > 1 ? fields[0].substr(1) : "";
    Require(shown.ends_with(display), "the display text is not shown as it came");
    if (fields.size() < 4 || fields[0].empty() || fields[0][0] == 'i') {
      Require(shown.size() == 11 + display.size() && shown.starts_with("           "),
              "an information line is not indented as one");
      continue;
    }
    ++items;
    const std::string number = std::to_string(items);
    const std::string lead = ") " + std::string(number.size() < 2 ? " " : "") + number + "   ";
    Require(shown.size() == 4 + lead.size() + display.size() && shown[0] == '(' &&
                shown.substr(4, lead.size()) == lead,
            "an item is not labelled and numbered in order");
    Require(items <= r.links.size(), "an item without a link");

    // Following the item's link asks the item's own server for its own selector.
    const std::string link(r.links[items - 1]);
    const std::string_view host = base::Trim(fields[2], " "), port = base::Trim(fields[3], " ");
    const std::string_view selector = fields[1];
    const char type = fields[0][0];
    if (!IsHost(host) || !fuzzcheck::IsPortNumber(port) || type == 'h' || type == 'G') continue;
    auto u = MakeUrl(link, ctx);
    Require(u.has_value(), "an item's link does not parse");
    Require(u->Host == host && u->Port == port, "an item's link leads to another server");
    if (type == '8' || type == 'T') {
      Require(u->Scheme == "telnet", "a telnet item is no telnet link");
      continue;
    }
    Require(u->Scheme == "gopher", "an item's link is not gopher");
    if (selector.empty() || selector == "/") continue;  // the root is always a menu
    Require(u->Resource == selector, "an item's link asks for another selector");
    const bool carried = std::string_view("01345679gIhisp").find(type) != std::string_view::npos;
    if (type == '7' && selector.find('\t') != std::string_view::npos) continue;
    Require(u->Mime == std::string(1, carried ? type : '9'), "an item's link has another type");
  }
  Require(items == r.links.size(), "links that no item shows");
  return 0;
}

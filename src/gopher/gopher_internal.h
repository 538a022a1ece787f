#pragma once
// The menu renderer and its helpers, for gopher.cc and its tests only.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gopher/gopher.h"

namespace gopher {

// Item type to its three-letter label; built once, read-only afterwards.
const std::map<std::string, std::string, std::less<>>& types();

// A menu as numbered display lines, one per input line, and the addresses of its items in order.
Reply parseMap(std::string_view text);
// The address of one menu item: telnet, gemini, a web address carried in an "h" selector, or
// gopher; a type that a gopher address cannot carry becomes the download type "9".
std::string buildLink(std::string_view host, std::string_view port, std::string_view gtype,
                      std::string_view resource);
// The same address added to links as their last line, written in place.
void addLink(base::Links& links, std::string_view host, std::string_view port,
             std::string_view gtype, std::string_view resource);
// The web address in a selector of the form "URL:address" (any letter case), or nothing.
std::optional<std::string> isWebLink(std::string_view resource);
// The label of an item type, "???" for a type not in the table.
std::string_view getType(std::string_view t);

}  // namespace gopher

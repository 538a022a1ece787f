#pragma once
// Gopher over plain TCP: fetching one selector, and menus rendered as numbered text with the
// addresses of their items.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lines.h"
#include "base/result.h"
#include "net/tcp.h"

namespace gopher {

struct Reply {
  std::string text;
  base::Lines links;  // in one text: a menu of thousands of items is not thousands of strings
};

// The raw reply to one selector, read until the server closes, within limits (the handshake
// bound is not used).
base::Result<std::string> Retrieve(std::string_view host, std::string_view port,
                                   std::string_view resource, const net::Limits& limits = {});
// A reply as Visit shows it: for type "1" the rendered menu, for other types the bytes unchanged
// without links.
Reply Render(std::string_view gophertype, std::string bytes);
// Fetches and renders the reply.
base::Result<Reply> Visit(std::string_view gophertype, std::string_view host, std::string_view port,
                          std::string_view resource, const net::Limits& limits = {});

}  // namespace gopher

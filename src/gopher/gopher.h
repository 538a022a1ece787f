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

struct Limits {
  std::chrono::milliseconds connect{5000};  // for the whole connection attempt
  std::chrono::milliseconds idle{30000};    // a server silent this long is given up
  size_t max_bytes = 64u << 20;             // a larger reply is refused
  // A reply slower than window_floor bytes in a window is given up (see net::ReadLimits).
  std::chrono::milliseconds window = net::ReadLimits{}.window;
  size_t window_floor = net::ReadLimits{}.window_floor;
  // Told the bytes of the reply received so far, as they arrive (see net::ReadLimits).
  std::function<void(size_t total)> progress{};
};

struct Reply {
  std::string text;
  base::Lines links;  // in one text: a menu of thousands of items is not thousands of strings
};

// The raw reply to one selector, read until the server closes.
base::Result<std::string> Retrieve(std::string_view host, std::string_view port,
                                   std::string_view resource, const Limits& limits = {});
// A reply as Visit shows it: for type "1" the rendered menu, for other types the bytes unchanged
// without links.
Reply Render(std::string_view gophertype, std::string bytes);
// Fetches and renders the reply.
base::Result<Reply> Visit(std::string_view gophertype, std::string_view host, std::string_view port,
                          std::string_view resource, const Limits& limits = {});

}  // namespace gopher

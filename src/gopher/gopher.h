#pragma once
// Gopher over plain TCP: fetching one selector, and menus rendered as numbered text with the
// addresses of their items.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/links.h"
#include "base/result.h"
#include "net/tcp.h"

namespace gopher {

struct Reply {
  base::Bytes text;   // a document's reply as it was read, or the rendered menu
  base::Links links;  // held compactly: a menu of thousands of items is not thousands of strings
};

// A menu rendered as it arrives: each Feed renders the lines its bytes complete into out (text
// appended, links added) and keeps a partial last line aside until its end comes; the last
// Feed, with last set, renders that line too. The text and links of all the Feeds together are
// those of the whole menu rendered at once (parseMap), and the links are numbered across them.
class MenuRenderer {
 public:
  void Feed(std::string_view bytes, Reply& out, bool last = false);

 private:
  void Line(std::string_view line, Reply& out);
  std::string partial_;
  size_t links_ = 0;
  bool first_ = true;
};

// The raw reply to one selector, read until the server closes, within limits (the handshake
// bound is not used).
base::Result<std::string> Retrieve(std::string_view host, std::string_view port,
                                   std::string_view resource, const net::Limits& limits = {});
// A reply as Visit shows it: for type "1" the rendered menu, for other types the bytes unchanged
// without links, taken over.
Reply Render(std::string_view gophertype, base::Bytes bytes);
// Fetches and renders the reply. A menu is rendered as it arrives, so its bytes are never held
// whole, unless limits.read.arrived is set; any other reply is kept in the block it was read
// into.
base::Result<Reply> Visit(std::string_view gophertype, std::string_view host, std::string_view port,
                          std::string_view resource, const net::Limits& limits = {});

// What a reply shown as it arrives is handed, a part at a time: text rendered as Render would
// render it, and the links that came with it, numbered after those handed before (both valid
// during the call only). Empty parts come too, while nothing arrives (net::ReadLimits::tick). An
// error it returns ends the exchange with that error.
using Sink = std::function<base::Status(std::string_view text, const base::Links& links)>;
// Visit, with the reply rendered as it arrives and handed to sink rather than kept: the parts
// together are Visit's text and links. Fails as Visit does; what sink was handed before a
// failure is the part that arrived.
base::Status Stream(std::string_view gophertype, std::string_view host, std::string_view port,
                    std::string_view resource, const net::Limits& limits, const Sink& sink);

}  // namespace gopher

#pragma once
// The web, which the browser does not render itself: a text browser's dump with its link list,
// HEAD and GET requests (libcurl, private to this module), and the desktop's browser.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/process.h"
#include "base/result.h"
#include "net/tcp.h"

namespace http {

// A dump split into its text and the addresses of its link list; link n is Links[n - 1].
struct Page {
  std::string Content;
  std::vector<std::string> Links;
};

struct Limits {
  // The connection attempt (the TLS handshake is part of it here), and the reply: a transfer
  // slower than read.window_floor bytes in read.window is given up, so a server that stops
  // answering cannot hold the browser while a slow but steady download still completes; a body
  // larger than read.max_bytes is refused rather than held in memory; read.progress is told the
  // bytes of a fetched body received so far. The library has no bound of its own for silence:
  // the floor stops a silent server too, within one window.
  net::Limits transfer{.connect = std::chrono::milliseconds(10000),
                       .read = {.max_bytes = 256u << 20}};
  std::chrono::milliseconds head_total{30000};  // the whole HEAD request, redirects included
  long max_redirects = 10;
  base::OutputLimits dump{.time = std::chrono::milliseconds(30000), .max_bytes = 16u << 20};
};

// The dump of url by the text browser webmode ("lynx", "w3m" or "elinks") at width columns, at
// most 80. Fails with "Invalid webmode setting" for any other name, with the runner's text when
// the browser cannot start, ends with a failure status or breaks a limit, and with
// net::kStoppedText once limits.transfer.read.stop is requested (the browser is killed at once).
base::Result<Page> Visit(base::Runner& runner, std::string_view webmode, std::string_view url,
                         int width, const Limits& limits = {});

// Whether url serves text: its Content-Type (after redirects) is missing or holds "text". A
// failed request answers false; only a stop (limits.transfer.read.stop, which ends the request at
// once) fails, with net::kStoppedText.
base::Result<bool> IsTextFile(std::string_view url, const Limits& limits = {});

// The body of url after redirects, whatever the response status. Fails with net::kStoppedText as
// soon as limits.transfer.read.stop is requested.
base::Result<std::string> Fetch(std::string_view url, const Limits& limits = {});

// Starts xdg-open on url when a graphical display is there (DISPLAY or WAYLAND_DISPLAY set, or
// Xorg on the search path); the success message, or why not.
base::Result<std::string> OpenInBrowser(base::Runner& runner, const base::Environment& env,
                                        std::string_view url);

// Splits a dump at its last "References" into the text before it and the addresses listed after
// it: what follows the first point of each line that has one.
Page parseLinks(std::string_view c);
// The same split of a w3m dump made with display_link_number: its list follows a line
// "References:" and gives each address as "[n] address".
Page parseW3mLinks(std::string_view c);

}  // namespace http

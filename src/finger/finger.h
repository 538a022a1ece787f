#pragma once
// Finger: one request line, and whatever the server sends until it closes.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/tcp.h"

namespace finger {

struct Limits {
  std::chrono::milliseconds connect{3000};
  // A reply is a few screens of text: a silent, trickling or endless server is given up.
  net::ReadLimits read{.idle = std::chrono::milliseconds(30000), .max_bytes = 8u << 20};
};

// Sends user (possibly empty) and CR LF to host:port and returns the whole reply, unchanged.
// Fails with the platform's text for the connection, the write or the read, or with the text of
// a broken read bound.
base::Result<std::string> Finger(std::string_view host, std::string_view port,
                                 std::string_view user, const Limits& limits = {});

}  // namespace finger

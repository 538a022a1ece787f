#pragma once
// Finger: one request line, and whatever the server sends until it closes.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/tcp.h"

namespace finger {

// Finger's own bounds: a shorter connection attempt, and a reply of a few screens of text (a
// silent, trickling or endless server is given up).
inline constexpr std::chrono::milliseconds kConnect{3000};
inline constexpr size_t kMaxReply = 8u << 20;
net::Limits DefaultLimits();

// Sends user (possibly empty) and CR LF to host:port and returns the whole reply, unchanged.
// Fails with the platform's text for the connection, the write or the read, or with the text of
// a broken read bound.
base::Result<std::string> Finger(std::string_view host, std::string_view port,
                                 std::string_view user,
                                 const net::Limits& limits = DefaultLimits());

}  // namespace finger

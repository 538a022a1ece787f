#pragma once
// Plain TCP for the protocol clients: a connection attempt bounded in time, and whole-buffer
// sending and reading with the platform's error texts passed through unchanged.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace net {

// A blocking, close-on-exec stream socket connected to one of the addresses of host:port (IPv4 or
// IPv6, tried in order), all within budget. Fails with the lookup's or the last connect's text,
// or with the text of ETIMEDOUT when the budget runs out.
base::Result<base::UniqueFd> Dial(std::string_view host, std::string_view port,
                                  std::chrono::milliseconds budget);

// Sends every byte of data; a peer that has gone away is an error, never a SIGPIPE.
base::Status SendAll(int fd, std::string_view data);

// Everything the peer sends until it closes. Fails when no byte arrives for idle, and when the
// reply would grow past max_bytes.
base::Result<std::string> ReadAll(int fd, std::chrono::milliseconds idle, size_t max_bytes);

}  // namespace net

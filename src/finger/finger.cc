/*
 * Sends one query over a new connection and reads the reply, returning the first error met; the
 * read limits' idle time and stop are also passed to the send.
 */
#include "finger/finger.h"

namespace finger {

net::Limits DefaultLimits() { return {.connect = kConnect, .read = {.max_bytes = kMaxReply}}; }

base::Result<std::string> Finger(std::string_view host, std::string_view port,
                                 std::string_view user, const net::Limits& limits) {
  auto fd = net::Dial(host, port, limits.connect, limits.read.stop);
  if (!fd) return fd.error();
  std::string request(user);
  request += "\r\n";
  if (base::Status err = net::SendAll(fd->get(), request, limits.read.idle, limits.read.stop)) {
    return *err;
  }
  return net::ReadAll(fd->get(), limits.read);
}

}  // namespace finger

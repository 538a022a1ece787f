// A finger exchange with a server on loopback that answers with any bytes: the request is the
// user name and CR LF, exactly, and the reply comes back whole and unchanged, however it is cut.
// Input: the length of the user name, the user name, then the reply.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "finger/finger.h"
#include "fuzz_check.h"
#include "support/loopback_listener.h"

using fuzzcheck::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every exchange connects to the one listener.
  static sktest::LoopbackListener listener(false, 4);
  if (size < 1) return 0;
  const size_t n = std::min<size_t>(data[0], size - 1);
  const std::string user(reinterpret_cast<const char*>(data) + 1, n);
  const std::string reply(reinterpret_cast<const char*>(data) + 1 + n, size - 1 - n);

  std::string request;
  std::thread server([&] {
    const base::UniqueFd conn = listener.Accept(std::chrono::seconds(5));
    if (!conn.valid()) return;
    const int c = conn.get();
    char buf[512];
    while (request.size() < user.size() + 2) {
      const ssize_t got = ::recv(c, buf, sizeof buf, 0);
      if (got <= 0) break;
      request.append(buf, static_cast<size_t>(got));
    }
    // In pieces, so the reply is cut at odd places.
    for (size_t at = 0; at < reply.size();) {
      const size_t piece = std::min<size_t>(reply.size() - at, 1 + static_cast<unsigned char>(reply[at]) % 97);
      if (::send(c, reply.data() + at, piece, MSG_NOSIGNAL) <= 0) break;
      at += piece;
    }
  });
  auto got = finger::Finger("127.0.0.1", listener.Port(), user);
  server.join();
  Require(request == user + "\r\n", "the request is not the user name and CR LF");
  Require(got.has_value(), "a whole reply is refused");
  Require(*got == reply, "the reply comes back changed");
  return 0;
}

#pragma once
// An in-process TCP server on 127.0.0.1 for protocol tests.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "support/loopback_listener.h"

namespace sktest {

struct LoopbackOptions {
  // A request is complete once it ends with this; empty reads until the client stops sending.
  std::string request_end = "\n";
  // After the reply the connection stays open until the server is destroyed.
  bool hold_open = false;
  // When non-zero the reply goes out in pieces of this many bytes, with a pause between them.
  size_t chunk_size = 0;
  std::chrono::milliseconds chunk_pause{10};
  // Connections beyond this many are no longer accepted.
  int max_connections = 64;
  // Listens on ::1 instead of 127.0.0.1, so that only an IPv6 connection reaches it.
  bool ipv6 = false;
};

// Serves one reply per connection on 127.0.0.1; the kernel picks the port.
// Records each request; stops and joins in the destructor.
class LoopbackServer {
 public:
  using Reply = std::function<std::string(std::string_view request)>;
  explicit LoopbackServer(Reply reply, std::string_view request_end = "\n");
  LoopbackServer(Reply reply, LoopbackOptions options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Port() const;
  // Every request received so far, in order of arrival; safe to call while serving.
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void Handle(base::UniqueFd conn);
  std::string ReadRequest(int fd);
  void SendReply(int fd, std::string_view reply);

  const Reply reply_;
  const LoopbackOptions options_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
  std::vector<base::UniqueFd> held_;   // only touched by the serving thread, then the destructor
  std::thread thread_;
};

}  // namespace sktest

#pragma once
// A TCP server on 127.0.0.1 that misbehaves on purpose: each connection is handed to a behaviour
// on a thread of its own. Every behaviour ends soon after the server is destroyed, which joins
// them all, so a test can count threads and descriptors once it is gone.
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

// What the behaviours share: the connection and the server's stop flag.
class Peer {
 public:
  Peer(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
  int fd() const { return fd_; }
  bool stopping() const { return stop_; }
  // Waits until the request has begun to arrive, reading none of it.
  void AwaitRequest();
  // Reads until a line feed has come (or the peer stops sending or the server stops).
  std::string ReadRequest();
  // Sends all of data; false once the peer has gone or the server stops.
  bool Send(std::string_view data);
  // Waits for d, or less when the server stops; false when it stops.
  bool Pause(std::chrono::milliseconds d);
  // Ends the connection with a reset instead of an orderly close.
  void Reset();
  // The port the client connected to.
  std::string LocalPort() const;

 private:
  int fd_;
  const std::atomic<bool>& stop_;
};

class HostileServer {
 public:
  using Behaviour = std::function<void(Peer&)>;
  explicit HostileServer(Behaviour behaviour);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string Port() const { return listener_.Port(); }
  int Connections() const { return connections_; }

 private:
  void Serve();

  const Behaviour behaviour_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<std::thread> handlers_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace sktest

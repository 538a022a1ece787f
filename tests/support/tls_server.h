#pragma once
// An in-process TLS server on 127.0.0.1 (or ::1) for protocol tests, presenting the certificates it
// is given and optionally asking the client for one.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_cert.h"

namespace sktest {

struct TlsServerOptions {
  // Sent in this order; the first one's key is the server's.
  std::vector<TestCert> chain;
  // Asks for a client certificate (and accepts whatever comes, or nothing).
  bool ask_client_cert = false;
  // A request is complete once it ends with this.
  std::string request_end = "\r\n";
  // After the reply the connection stays open until the server is destroyed.
  bool hold_open = false;
  // Ends the connection without a close_notify, as many servers do.
  bool skip_close_notify = false;
  // When non-zero the reply goes out in pieces of this many bytes, with a pause between them.
  size_t chunk_size = 0;
  std::chrono::milliseconds chunk_pause{10};
  // Sends the reply again and again until the client goes away.
  bool endless = false;
  // After the reply, sends this again and again until the client goes away.
  std::string stream_after;
  // Ends the connection with a reset (no close_notify, no orderly close) once the reply is out.
  bool reset_at_end = false;
  int max_connections = 64;
  // Listens on ::1 instead of 127.0.0.1, so that only an IPv6 connection reaches it.
  bool ipv6 = false;
};

// What one connection brought.
struct TlsSeen {
  std::string request;
  std::string server_name;  // the SNI the client sent, empty when none
  std::string client_cert;  // the fingerprint of the client's certificate, empty when none
};

// Serves one reply per connection; stops and joins in the destructor.
class TlsLoopbackServer {
 public:
  using Reply = std::function<std::string(std::string_view request)>;
  TlsLoopbackServer(Reply reply, TlsServerOptions options);
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  std::string Port() const { return port_; }
  // Every completed handshake so far, in order; safe to call while serving.
  std::vector<TlsSeen> Seen() const;
  std::vector<std::string> Requests() const;

  struct Impl;

 private:
  void Serve();
  const Reply reply_;
  const TlsServerOptions options_;
  std::unique_ptr<Impl> impl_;
  std::string port_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<TlsSeen> seen_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace sktest

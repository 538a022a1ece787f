#pragma once
// What the TLS library provides once it is loaded: the connections and identities behind tls.h.
// It is built as a module of its own (OpenSSL and its relocation cost every start about a
// millisecond and 3 MiB, which sessions without TLS never need), loaded by the first call that
// needs it; only tls.cc and the module itself use this header.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/tcp.h"
#include "net/tls.h"

namespace net {

// One established session; closes it when destroyed.
class TlsSession {
 public:
  virtual ~TlsSession() = default;
  virtual const std::vector<PeerCert>& Chain() const = 0;
  virtual base::Status SendAll(std::string_view data, std::chrono::milliseconds idle) = 0;
  virtual base::Result<std::string> ReadAll(const ReadLimits& limits) = 0;
};

class TlsBackend {
 public:
  virtual base::Result<std::unique_ptr<TlsSession>> Dial(std::string_view host,
                                                         std::string_view port,
                                                         const TlsOptions& options) const = 0;
  virtual base::Result<ClientIdentityRef> LoadClientIdentity(std::string_view cert_path,
                                                             std::string_view key_path) const = 0;
  virtual std::string Sha1(std::string_view data) const = 0;

 protected:
  ~TlsBackend() = default;
};

// The module's one exported function, by this name: its backend when build names the build it
// came from (a module and a program of different builds never mix), otherwise null.
inline constexpr char kTlsBackendEntry[] = "skerrivane_tls_backend";

}  // namespace net

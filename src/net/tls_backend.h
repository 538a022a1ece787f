#pragma once
// What the TLS library provides once it is loaded: sessions over a socket that net dialled, and
// client identities. It is built as a module of its own (OpenSSL and its relocation cost every
// start about a millisecond and 3 MiB, which sessions without TLS never need), loaded by the
// first call that needs it; only tls.cc and the module itself use this header. The module does
// the handshake, reads and writes only: every wait, bound and buffer is net's, so it links the
// TLS library and nothing else.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/tcp.h"
#include "net/tls.h"

namespace net {

// A client session over a connected socket, which stays its caller's. Reads and writes never
// block; an IoStep says what to wait for.
class TlsSession : public Stream {
 public:
  virtual ~TlsSession() = default;
  // One step of the handshake: kNone once it is complete (and Chain() filled), else what the
  // socket must be ready for before the next step.
  virtual base::Result<IoStep::Wait> Handshake() = 0;
  virtual const std::vector<PeerCert>& Chain() const = 0;
};

class TlsBackend {
 public:
  // A session for host over fd, not yet shaken hands: host goes out as the server name when
  // it is no IP address, and identity (when not null) is offered when the server asks for one.
  virtual base::Result<std::unique_ptr<TlsSession>> NewSession(
      int fd, std::string_view host, const ClientIdentity* identity) const = 0;
  // The identity in two PEM texts, read from the files named cert_name and key_name (for the
  // messages): the certificate, any chain certificates after it, and its private key.
  virtual base::Result<ClientIdentityRef> LoadClientIdentity(std::string_view cert_pem,
                                                             std::string_view key_pem,
                                                             std::string_view cert_name,
                                                             std::string_view key_name) const = 0;
  virtual std::string Sha1(std::string_view data) const = 0;

 protected:
  ~TlsBackend() = default;
};

// The module's one exported function, by this name: its backend when build names the build it
// came from (a module and a program of different builds never mix), otherwise null.
inline constexpr char kTlsBackendEntry[] = "skerrivane_tls_backend";

}  // namespace net

#pragma once
// TLS client connections for protocols that decide trust themselves: no chain or host-name
// verification in the TLS layer, the peer's chain handed out as plain values, and a client
// identity offered when a server asks for one. No OpenSSL type appears here: the TLS library is
// loaded by the first call below that needs it, and a missing one makes that call fail.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/tcp.h"

namespace net {

// One certificate the server presented.
struct PeerCert {
  std::string der;  // its complete DER encoding
  std::chrono::sys_seconds not_before{};
  std::chrono::sys_seconds not_after{};
  // Empty when the certificate is valid for the host that was dialled (DNS names with
  // wildcards, IP addresses for an IP host, the common name only without alternative names);
  // otherwise the platform's description of the mismatch ("hostname mismatch").
  std::string host_mismatch;
};

// A certificate with its private key, loaded once and shared by every connection that offers it.
class ClientIdentity;
using ClientIdentityRef = std::shared_ptr<const ClientIdentity>;

// Loads a PEM certificate (followed by any chain certificates) and its PEM private key. An
// encrypted key is refused rather than asked for, so loading never prompts on the terminal.
base::Result<ClientIdentityRef> LoadClientIdentity(std::string_view cert_path,
                                                   std::string_view key_path);

class TlsSession;

// A TLS 1.2+ session over a TCP connection; both are closed on every way out.
class TlsConnection {
 public:
  TlsConnection(base::UniqueFd socket, std::unique_ptr<TlsSession> session);
  TlsConnection(TlsConnection&&) noexcept;
  TlsConnection& operator=(TlsConnection&&) noexcept;
  ~TlsConnection();

  // The certificates the server presented, its own first, in the order it sent them.
  const std::vector<PeerCert>& Chain() const;
  // Sends every byte of data; fails when the peer takes none for idle, or once stop is requested.
  base::Status SendAll(std::string_view data, std::chrono::milliseconds idle,
                       const Stop* stop = nullptr);
  // Everything the server sends until it closes, within limits (silence, size and pace).
  base::Result<std::string> ReadAll(const ReadLimits& limits);

 private:
  base::UniqueFd socket_;                // declared first: outlives the session over it
  std::unique_ptr<TlsSession> session_;
};

// Connects to host:port with Dial within limits.connect (so an attempt DialAhead began is taken
// over) and completes a handshake within limits.handshake, sending host as the server name
// unless it is an IP address; limits.read.stop ends the lookup, the connect and the handshake.
// identity is offered when the server asks for a certificate; none sends an empty list. Fails with
// the platform's description of what went wrong.
base::Result<TlsConnection> TlsDial(std::string_view host, std::string_view port,
                                    const Limits& limits = {},
                                    const ClientIdentityRef& identity = nullptr);

// The SHA-1 digest of data, 20 bytes; empty when the TLS library cannot be loaded.
std::string Sha1(std::string_view data);

}  // namespace net

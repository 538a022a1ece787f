// The TLS calls of tls.h, made through the backend module, which the first of them loads.
#include "net/tls.h"

#include <utility>

#include "base/plugin.h"
#include "net/tls_backend.h"

namespace net {
namespace {

// Loaded once, by whichever thread asks first; never unloaded, since its sessions and
// identities live on in the program.
const base::Result<const TlsBackend*>& Backend() {
  // The static is initialised under the language's own lock, so threads that arrive during the
  // first load wait for it. A failed load is stored just like a good one: later calls see the same
  // error and nothing is retried.
  static const base::Result<const TlsBackend*> loaded = base::OpenPluginFor<const TlsBackend>(
      {SK_TLS_INSTALLED, SK_TLS_BUILT, SK_BUILD_TREE}, kTlsBackendEntry, SK_MODULES_BUILD);
  return loaded;
}

// Reads the error out of Backend(), so call it only after Backend() has tested false.
base::Error Unavailable() {
  return base::Error{"TLS support could not be loaded: " + Backend().error().message};
}

}  // namespace

// This constructor and the three members after it are defined here, not in tls.h, because
// unique_ptr can destroy a TlsSession only where that type is complete. A moved-from connection
// holds no session and may only be assigned to or destroyed.
TlsConnection::TlsConnection(std::unique_ptr<TlsSession> session) : session_(std::move(session)) {}
TlsConnection::TlsConnection(TlsConnection&&) noexcept = default;
TlsConnection& TlsConnection::operator=(TlsConnection&&) noexcept = default;
TlsConnection::~TlsConnection() = default;

const std::vector<PeerCert>& TlsConnection::Chain() const { return session_->Chain(); }

base::Status TlsConnection::SendAll(std::string_view data, std::chrono::milliseconds idle) {
  return session_->SendAll(data, idle);
}

base::Result<std::string> TlsConnection::ReadAll(const ReadLimits& limits) {
  return session_->ReadAll(limits);
}

base::Result<ClientIdentityRef> LoadClientIdentity(std::string_view cert_path,
                                                   std::string_view key_path) {
  // Checked before Backend(), so that a missing path is reported without loading the module.
  if (cert_path.empty() || key_path.empty()) {
    return base::Error{"Both a certificate file and a key file are needed"};
  }
  if (!Backend()) return Unavailable();
  return (*Backend())->LoadClientIdentity(cert_path, key_path);
}

base::Result<TlsConnection> TlsDial(std::string_view host, std::string_view port,
                                    const TlsOptions& options) {
  if (!Backend()) return Unavailable();
  auto session = (*Backend())->Dial(host, port, options);
  if (!session) return session.error();
  return TlsConnection(std::move(session).value());
}

std::string Sha1(std::string_view data) {
  // A failed load gives an empty string, which can't be mistaken for a digest of 20 bytes.
  return Backend() ? (*Backend())->Sha1(data) : std::string();
}

}  // namespace net

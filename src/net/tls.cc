// The TLS calls of tls.h, made through the backend module, which the first of them loads.
#include "net/tls.h"

#include <utility>

#include "base/plugin.h"
#include "net/tls_backend.h"

namespace net {
namespace {

struct Loaded {
  const TlsBackend* backend = nullptr;
  std::string error;  // why there is none
};

// Loaded once, by whichever thread asks first; never unloaded, since its sessions and
// identities live on in the program.
const Loaded& Backend() {
  static const Loaded loaded = [] {
    Loaded out;
    const TlsBackend* taken = nullptr;
    auto entry = base::OpenPlugin({SK_TLS_INSTALLED, SK_TLS_BUILT, SK_BUILD_TREE}, kTlsBackendEntry,
                                  [&taken](void* f) {
                                    taken = reinterpret_cast<TlsBackendEntry>(f)(SK_MODULES_BUILD);
                                    return taken != nullptr;
                                  });
    if (entry) {
      out.backend = taken;
    } else {
      out.error = entry.error().message;
    }
    return out;
  }();
  return loaded;
}

base::Error Unavailable() {
  return base::Error{"TLS support could not be loaded: " + Backend().error};
}

}  // namespace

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
  if (cert_path.empty() || key_path.empty()) {
    return base::Error{"Both a certificate file and a key file are needed"};
  }
  const TlsBackend* b = Backend().backend;
  if (b == nullptr) return Unavailable();
  return b->LoadClientIdentity(cert_path, key_path);
}

base::Result<TlsConnection> TlsDial(std::string_view host, std::string_view port,
                                    const TlsOptions& options) {
  const TlsBackend* b = Backend().backend;
  if (b == nullptr) return Unavailable();
  auto session = b->Dial(host, port, options);
  if (!session) return session.error();
  return TlsConnection(std::move(session).value());
}

std::string Sha1(std::string_view data) {
  const TlsBackend* b = Backend().backend;
  return b == nullptr ? std::string() : b->Sha1(data);
}

}  // namespace net

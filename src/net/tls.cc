// The TLS calls of tls.h: the connection is net's, the handshake and the record layer the
// backend module's, which the first of these calls loads.
#include "net/tls.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "base/file.h"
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

// A PEM file read whole, without waiting on what is not a regular file (a FIFO would block the
// open for ever).
base::Result<std::string> ReadPem(std::string_view path) {
  auto text = base::ReadFile(std::string(path));
  if (!text) return base::Error{std::string(path) + ": " + text.error().message};
  if (text->size() > static_cast<size_t>(INT_MAX)) {
    return base::Error{std::string(path) + ": " + std::strerror(EFBIG)};
  }
  return text;
}

}  // namespace

TlsConnection::TlsConnection(base::UniqueFd socket, std::unique_ptr<TlsSession> session)
    : socket_(std::move(socket)), session_(std::move(session)) {}
TlsConnection::TlsConnection(TlsConnection&&) noexcept = default;
TlsConnection& TlsConnection::operator=(TlsConnection&&) noexcept = default;
TlsConnection::~TlsConnection() = default;

const std::vector<PeerCert>& TlsConnection::Chain() const { return session_->Chain(); }

base::Status TlsConnection::SendAll(std::string_view data, std::chrono::milliseconds idle,
                                    const Stop* stop) {
  return net::SendAll(*session_, data, idle, stop);
}

base::Result<std::string> TlsConnection::ReadAll(const ReadLimits& limits) {
  return net::ReadAll(*session_, limits);
}

base::Result<ClientIdentityRef> LoadClientIdentity(std::string_view cert_path,
                                                   std::string_view key_path) {
  if (cert_path.empty() || key_path.empty()) {
    return base::Error{"Both a certificate file and a key file are needed"};
  }
  if (!Backend()) return Unavailable();
  auto cert = ReadPem(cert_path);
  if (!cert) return cert.error();
  auto key = ReadPem(key_path);
  if (!key) return key.error();
  return (*Backend())->LoadClientIdentity(*cert, *key, cert_path, key_path);
}

base::Result<TlsConnection> TlsDial(std::string_view host, std::string_view port,
                                    const Limits& limits, const ClientIdentityRef& identity) {
  if (!Backend()) return Unavailable();
  const Stop* stop = limits.read.stop;
  auto socket = Dial(host, port, limits.connect, stop);
  if (!socket) return socket.error();
  const auto deadline = std::chrono::steady_clock::now() + limits.handshake;
  // Declared after the socket, so freed before it is closed on every way out.
  auto session = (*Backend())->NewSession(socket->get(), host, identity.get());
  if (!session) return session.error();
  for (;;) {
    auto wait = (*session)->Handshake();
    if (!wait) return wait.error();
    if (*wait == IoStep::Wait::kNone) break;
    if (base::Status err = WaitError(WaitReady(socket->get(), *wait, deadline, stop))) return *err;
  }
  return TlsConnection(std::move(socket).value(), std::move(session).value());
}

std::string Sha1(std::string_view data) {
  // A failed load gives an empty string, which can't be mistaken for a digest of 20 bytes.
  return Backend() ? (*Backend())->Sha1(data) : std::string();
}

}  // namespace net

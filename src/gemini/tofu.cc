#include "gemini/tofu.h"

#include <cstdio>
#include <optional>

#include "base/text.h"
#include "net/tcp.h"
#include "net/tls.h"

namespace gemini {

namespace {

// The key of a host's pin: its name in lower case, or an IPv6 address in its canonical form and
// without brackets (which a key of the configuration file cannot hold), however it was written.
std::string pinKey(std::string_view host) {
  std::string_view inner = host;
  if (inner.size() > 2 && inner.front() == '[' && inner.back() == ']') {
    inner = inner.substr(1, inner.size() - 2);
  }
  if (std::optional<std::string> v6 = net::CanonicalIpv6(inner)) return *v6;
  return base::AsciiLower(host);
}

}  // namespace

TofuDigest MakeTofuDigest() { return TofuDigest{}; }

void TofuDigest::Add(std::string_view host, std::string_view hash) {
  certs_.insert_or_assign(pinKey(host), std::string(hash));
}

bool TofuDigest::Exists(std::string_view host) const { return certs_.contains(pinKey(host)); }

base::Status TofuDigest::Purge(std::string_view host) {
  const std::string h = pinKey(host);
  if (h == "*") {
    certs_.clear();
    return std::nullopt;
  }
  if (certs_.erase(h) == 0) return base::MakeError("Invalid host " + base::Quote(h));
  return std::nullopt;
}

std::string TofuDigest::IniDump() const {
  if (certs_.empty()) return "";
  std::string out = "[CERTS]\n";
  // The map is ordered, so the same pins give the same text each time.
  for (const auto& [host, hash] : certs_) out += host + "=" + hash + "\n";
  return out;
}

base::Status TofuDigest::LoadCertificate(std::string_view cert, std::string_view key) {
  ClientCert.reset();
  auto loaded = net::LoadClientIdentity(cert, key);
  if (!loaded) return loaded.error();
  ClientCert = std::move(loaded).value();
  return std::nullopt;
}

namespace {

// The handshake proves that the server holds the key of the first certificate it sent, and of no
// other: the ones after it are bytes anyone can send, the genuine server's public certificate
// among them. Only the first is ever compared with a pin or pinned.
const net::PeerCert* proved(const std::vector<net::PeerCert>& chain) {
  return chain.empty() ? nullptr : &chain.front();
}

}  // namespace

base::Status TofuDigest::Match(std::string_view host, const std::vector<net::PeerCert>& chain,
                               std::chrono::sys_seconds now) const {
  const std::string h = pinKey(host);
  const auto pin = certs_.find(h);
  const net::PeerCert* cert = proved(chain);
  if (pin == certs_.end() || cert == nullptr || hashCert(cert->der) != pin->second) {
    return base::MakeError("No matching certificate was found for host " + base::Quote(h));
  }
  if (now < cert->not_before) return base::MakeError("Certificate is not valid yet");
  if (now > cert->not_after) return base::MakeError("EXP");
  if (!cert->host_mismatch.empty()) {
    return base::MakeError("Certificate error: " + cert->host_mismatch);
  }
  return std::nullopt;
}

base::Status TofuDigest::newCert(std::string_view host, const std::vector<net::PeerCert>& chain,
                                 std::chrono::sys_seconds now) {
  const net::PeerCert* cert = proved(chain);
  if (cert == nullptr) return base::MakeError("Insecure, no certificates offered by server");
  if (now < cert->not_before) return base::MakeError("Cert [1] is not valid yet");
  if (now > cert->not_after) return base::MakeError("Cert [1] is expired");
  if (!cert->host_mismatch.empty()) return base::MakeError("Cert [1] hostname does not match");
  Add(host, hashCert(cert->der));
  return std::nullopt;
}

base::Status TofuDigest::Verify(std::string_view host, const std::vector<net::PeerCert>& chain,
                                std::chrono::sys_seconds now) {
  if (!Exists(host)) return newCert(host, chain, now);
  base::Status err = Match(host, chain, now);
  // The expired certificate is the proved one, so nothing else in this chain can take its place:
  // the pin stays until the user purges it.
  if (err && err->message == "EXP") return base::MakeError("Cert [1] is expired");
  return err;
}

std::string hashCert(std::string_view der) {
  // SHA-1 over a memory buffer fails only when the TLS library cannot be loaded or allocate; the
  // empty text then matches no pin, which refuses the certificate rather than trusting it.
  const std::string digest = net::Sha1(der);
  const auto* md = reinterpret_cast<const unsigned char*>(digest.data());
  const size_t len = digest.size();
  if (len == 0) return "";
  std::string out;
  // Each byte takes two digits and a colon, except that the first has no colon: 20 bytes give 59
  // characters.
  out.reserve(len * 3);
  for (size_t i = 0; i < len; ++i) {
    // Two digits and the terminating NUL that snprintf writes.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", md[i]);
    if (i > 0) out += ':';
    out += pair;
  }
  return out;
}

}  // namespace gemini

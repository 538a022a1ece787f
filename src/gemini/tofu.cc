#include "gemini/tofu.h"

#include <openssl/evp.h>

#include <cstdio>

#include "base/text.h"

namespace gemini {

TofuDigest MakeTofuDigest() { return TofuDigest{}; }

void TofuDigest::Add(std::string_view host, std::string_view hash) {
  certs_.insert_or_assign(base::AsciiLower(host), std::string(hash));
}

bool TofuDigest::Exists(std::string_view host) const {
  return certs_.contains(base::AsciiLower(host));
}

base::Status TofuDigest::Purge(std::string_view host) {
  const std::string h = base::AsciiLower(host);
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
  for (const auto& [host, hash] : certs_) out += host + "=" + hash + "\n";
  return out;
}

std::string hashCert(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-1 over a memory buffer cannot fail short of an allocation failure inside OpenSSL; the
  // empty text then matches no pin, which refuses the certificate rather than trusting it.
  if (EVP_Digest(der.data(), der.size(), md, &len, EVP_sha1(), nullptr) != 1) return "";
  std::string out;
  out.reserve(len * 3);
  for (unsigned int i = 0; i < len; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", md[i]);
    if (i > 0) out += ':';
    out += pair;
  }
  return out;
}

}  // namespace gemini

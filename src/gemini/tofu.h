#pragma once
// Trust on first use for gemini servers: one pinned certificate fingerprint per host.
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace gemini {

class TofuDigest {
 public:
  // Pins hash for the lower-cased host, replacing an earlier pin.
  void Add(std::string_view host, std::string_view hash);
  bool Exists(std::string_view host) const;
  // Removes one host's pin, or every pin for "*".
  base::Status Purge(std::string_view host);
  // The CERTS section of the configuration file; empty with no pins.
  std::string IniDump() const;
  const std::map<std::string, std::string>& Pins() const { return certs_; }

 private:
  std::map<std::string, std::string> certs_;
};

TofuDigest MakeTofuDigest();

// SHA-1 of a DER-encoded certificate as 20 upper-case hex pairs joined by ":".
std::string hashCert(std::string_view der);

}  // namespace gemini

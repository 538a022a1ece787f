#pragma once
// Trust on first use for gemini servers: one pinned certificate fingerprint per host.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/tls.h"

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

  // Loads the client certificate offered to servers that ask; on any failure none is offered.
  // The error says why, for callers that want to tell the user.
  base::Status LoadCertificate(std::string_view cert, std::string_view key);
  net::ClientIdentityRef ClientCert;

  // The decisions below look only at their arguments and the pins; now is the current time.
  // Only the chain's first certificate counts: it is the one whose key the handshake proved.
  //
  // Accepts a presented chain for host: checked against the host's pin when it has one, else its
  // certificate is pinned when it is currently valid for host. An expired pin is never replaced
  // here (the expired certificate is the one presented); the user purges it.
  base::Status Verify(std::string_view host, const std::vector<net::PeerCert>& chain,
                      std::chrono::sys_seconds now);
  // Checks the chain's certificate against the host's pin; fails with exactly "EXP" when it is
  // the pinned one but has expired.
  base::Status Match(std::string_view host, const std::vector<net::PeerCert>& chain,
                     std::chrono::sys_seconds now) const;
  // Pins the chain's certificate when it is currently valid for host, or fails with the reason
  // it was refused.
  base::Status newCert(std::string_view host, const std::vector<net::PeerCert>& chain,
                       std::chrono::sys_seconds now);

 private:
  std::map<std::string, std::string> certs_;
};

TofuDigest MakeTofuDigest();

// SHA-1 of a DER-encoded certificate as 20 upper-case hex pairs joined by ":".
std::string hashCert(std::string_view der);

}  // namespace gemini

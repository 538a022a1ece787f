#pragma once
// Certificates made in the test, so that no key is ever committed: EC P-256, self-signed or
// signed by another test certificate, with chosen names and validity.
#include <chrono>
#include <string>

namespace sktest {

struct TestCert {
  std::string cert_pem;
  std::string key_pem;
  std::string der;
  // SHA-1 of der as OpenSSL's own X509_digest gives it: 20 upper-case hex pairs joined by ":".
  std::string fingerprint;
};

struct TestCertOptions {
  std::string common_name = "localhost";
  // subjectAltName in OpenSSL's configuration syntax; empty for a certificate without one.
  std::string alt_names = "DNS:localhost,IP:127.0.0.1";
  // Validity relative to now: from now + valid_from for valid_for.
  std::chrono::seconds valid_from = std::chrono::hours(-1);
  std::chrono::seconds valid_for = std::chrono::hours(2);
  // Signed by this certificate's key (and named as issued by it) instead of self-signed.
  const TestCert* issuer = nullptr;
};

TestCert MakeTestCert(const TestCertOptions& options = {});

}  // namespace sktest

/*
 * Builds a certificate with a fresh P-256 key and returns it as PEM, DER and a SHA-1 fingerprint,
 * with the key as PEM. The fields are filled in first, then the issuer is chosen, the extension
 * added and the whole signed; the output is written from the signed certificate. Without an issuer
 * it is self-signed. An OpenSSL failure that is checked ends the test run through Fail.
 */
#include "support/test_cert.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace sktest {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

[[noreturn]] void Fail(const char* what) {
  std::cerr << "MakeTestCert: " << what << " failed\n";
  std::abort();
}

std::string BioText(BIO* b) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  // The data still belongs to the BIO, so it is copied before the BIO is freed.
  return std::string(data, static_cast<size_t>(n));
}

std::unique_ptr<BIO, BioFree> MemBio(const std::string& text) {
  // The BIO reads text in place without copying, so text must outlive it.
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

TestCert MakeTestCert(const TestCertOptions& o) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!key || !cert) Fail("key generation");
  // The field counts from 0: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  // Shared by all calls in the process, and atomic so that certificates made on several threads
  // get different serials.
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Both offsets are seconds from now. Counts of -7200 for valid_from and 3600 for valid_for put
  // notAfter at -3600, a certificate that expired an hour ago.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(o.valid_from.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                  static_cast<long>((o.valid_from + o.valid_for).count()));
  // Points into the certificate, so adding the entry changes the subject directly and nothing has
  // to be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(o.common_name.c_str()), -1, -1,
                             0);
  X509_set_pubkey(cert.get(), key.get());

  std::unique_ptr<X509, X509Free> issuer_cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> issuer_key;
  if (o.issuer != nullptr) {
    auto cb = MemBio(o.issuer->cert_pem);
    auto kb = MemBio(o.issuer->key_pem);
    issuer_cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    issuer_key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    if (!issuer_cert || !issuer_key) Fail("reading the issuer");
    // The issuer's subject becomes this issuer name; verifiers use the match to link the chain.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert.get()));
  } else {
    X509_set_issuer_name(cert.get(), name);
  }
  if (!o.alt_names.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer_cert ? issuer_cert.get() : cert.get(), cert.get(), nullptr, nullptr,
                   0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, o.alt_names.c_str());
    if (ext == nullptr) Fail("subjectAltName");
    X509_add_ext(cert.get(), ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // The signature covers every field set above, so signing comes after all of them; a later change
  // would make it invalid. The issuer's key signs, but the certificate carries its own public key.
  EVP_PKEY* signer = issuer_key ? issuer_key.get() : key.get();
  if (X509_sign(cert.get(), signer, EVP_sha256()) <= 0) Fail("signing");

  TestCert out;
  std::unique_ptr<BIO, BioFree> cb(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, BioFree> kb(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(cb.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Fail("PEM writing");
  }
  out.cert_pem = BioText(cb.get());
  out.key_pem = BioText(kb.get());
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after the copy.
  const int n = i2d_X509(cert.get(), &der);
  if (n <= 0) Fail("DER encoding");
  out.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert.get(), EVP_sha1(), md, &len) != 1) Fail("digest");
  static const char* hex = "0123456789ABCDEF";
  // Two hex digits for each byte with colons between: the 20 bytes of SHA-1 give 59 characters,
  // and 0xA5 becomes "A5".
  for (unsigned int i = 0; i < len; ++i) {
    if (i > 0) out.fingerprint += ':';
    out.fingerprint += hex[md[i] >> 4];
    out.fingerprint += hex[md[i] & 0xF];
  }
  return out;
}

}  // namespace sktest

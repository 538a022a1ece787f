/*
 * Checks the certificate pin store without any network: fingerprints first, then the map from host
 * to fingerprint, then the decisions about a presented chain. Each test or table case builds its
 * own store, so no state passes between them. Hosts go in through Add, newCert or Verify and are
 * read back through Pins, Exists and IniDump. The chains are short byte strings with chosen dates,
 * judged at a fixed time. A base::Status holds a value only on failure, so EXPECT_FALSE on one
 * means success.
 */
#include "gemini/tofu.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using gemini::MakeTofuDigest;
using gemini::TofuDigest;

// Add takes the fingerprint as plain text, as "not-a-fingerprint" below shows, so the tests need
// only that these two differ.
constexpr std::string_view kPinA = "A9:99:3E:36:47:06:81:6A:BA:3E:25:71:78:50:C2:6C:9C:D0:D8:9D";
constexpr std::string_view kPinB = "DA:39:A3:EE:5E:6B:4B:0D:32:55:BF:EF:95:60:18:90:AF:D8:07:09";

TEST(HashCert, MatchesKnownSha1Vectors) {
  struct Case {
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", "A9:99:3E:36:47:06:81:6A:BA:3E:25:71:78:50:C2:6C:9C:D0:D8:9D"},
      {"", "DA:39:A3:EE:5E:6B:4B:0D:32:55:BF:EF:95:60:18:90:AF:D8:07:09"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84:98:3E:44:1C:3B:D2:6E:BA:AE:4A:A1:F9:51:29:E5:E5:46:70:F1"},
      // DER holds NUL bytes: every byte of the view counts, not a C string.
      {std::string("\0\0\0\xFF", 4), "EC:27:42:5C:04:5F:8D:17:E0:12:0A:0A:DB:53:3C:31:B1:CC:2C:08"},
      {std::string(1000000, 'a'), "34:AA:97:3C:D4:C4:DA:A4:F6:1E:EB:2B:DB:AD:27:31:65:34:01:6F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string got = gemini::hashCert(c.in);
    EXPECT_EQ(c.want, got);
    // 20 bytes at two digits each and 19 colons between them: 40 + 19 = 59.
    EXPECT_EQ(59u, got.size());
  }
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Builds a self-signed certificate and hashes it two ways: OpenSSL digests the X509 object,
// hashCert digests its DER bytes. Equal results show that a pin is the usual fingerprint of the
// whole certificate, signature included.
TEST(HashCert, AgreesWithTheCertificateFingerprint) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  std::unique_ptr<X509, X509Free> cert(X509_new());
  ASSERT_TRUE(cert);
  // The version field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // An issuer equal to the subject suits a self-signed certificate; the call copies the name, so
  // passing the certificate's own inner pointer works.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // Signing comes last because the signature covers the fields set above. The call returns the
  // signature's length, or 0 on failure.
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  // A null pointer makes i2d_X509 allocate the buffer and store its address in der; it must go
  // back through OPENSSL_free, once its bytes are copied.
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.get(), &der);
  ASSERT_GT(n, 0);
  const std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(1, X509_digest(cert.get(), EVP_sha1(), md, &len));
  ASSERT_EQ(20u, len);
  std::string want;
  const char* hex = "0123456789ABCDEF";
  // A byte of 0xA9 gives 'A' from its high four bits and '9' from its low four; the colon precedes
  // every byte but the first, so none trails.
  for (unsigned int i = 0; i < len; ++i) {
    if (i > 0) want += ':';
    want += hex[md[i] >> 4];
    want += hex[md[i] & 0xF];
  }
  EXPECT_EQ(want, gemini::hashCert(bytes));
}

TEST(TofuDigest, StartsEmpty) {
  const TofuDigest d = MakeTofuDigest();
  EXPECT_TRUE(d.Pins().empty());
  EXPECT_FALSE(d.Exists("host.example"));
  EXPECT_EQ("", d.IniDump());
}

TEST(TofuDigest, HostsAreComparedInLowerCase) {
  TofuDigest d = MakeTofuDigest();
  d.Add("Host.Example", kPinA);
  EXPECT_TRUE(d.Exists("host.example"));
  EXPECT_TRUE(d.Exists("HOST.EXAMPLE"));
  EXPECT_FALSE(d.Exists("other.example"));
  // Comparing the whole map also proves that no second entry exists under another spelling. The
  // outer parentheses keep the macro from splitting its argument at the commas between the
  // template arguments.
  EXPECT_EQ((std::map<std::string, std::string>{{"host.example", std::string(kPinA)}}), d.Pins());

  // A later pin for the same host in another case replaces the first.
  d.Add("HOST.example", kPinB);
  EXPECT_EQ((std::map<std::string, std::string>{{"host.example", std::string(kPinB)}}), d.Pins());

  // Only ASCII letters fold; the fingerprint itself is kept as given.
  d.Add("\xC3\x89t\xC3\xA9.Example", "not-a-fingerprint");
  // In UTF-8 \xC3\x89 is a capital E with an acute accent and \xC3\xA9 its small form. The capital
  // stays in the key while ".Example" becomes ".example", so a lookup with the small letter
  // misses.
  EXPECT_TRUE(d.Exists("\xC3\x89t\xC3\xA9.example"));
  EXPECT_FALSE(d.Exists("\xC3\xA9t\xC3\xA9.example"));
  EXPECT_EQ("not-a-fingerprint", d.Pins().at("\xC3\x89t\xC3\xA9.example"));
}

TEST(TofuDigest, AnIpv6HostHasOnePinHoweverItIsWritten) {
  TofuDigest d = MakeTofuDigest();
  d.Add("0:0:0:0:0:0:0:1", kPinA);
  // The key has no brackets, which a key of the configuration file cannot hold.
  EXPECT_EQ((std::map<std::string, std::string>{{"::1", std::string(kPinA)}}), d.Pins());
  EXPECT_EQ("[CERTS]\n::1=" + std::string(kPinA) + "\n", d.IniDump());
  for (std::string_view same : {"::1", "[::1]", "0::0:1"}) EXPECT_TRUE(d.Exists(same)) << same;
  EXPECT_FALSE(d.Exists("::2"));
  d.Add("2001:DB8::A", kPinB);
  EXPECT_TRUE(d.Exists("2001:db8:0::a"));
  // Purge normalizes its argument as Add does: the pin added as "2001:DB8::A" goes under a
  // bracketed lower-case spelling.
  EXPECT_EQ(std::nullopt, d.Purge("[2001:db8::a]"));
  EXPECT_EQ(std::nullopt, d.Purge("[::1]"));
  EXPECT_TRUE(d.Pins().empty());
}

TEST(TofuDigestPurge, RemovesOneHostInAnyCase) {
  TofuDigest d = MakeTofuDigest();
  d.Add("host.example", kPinA);
  d.Add("other.example", kPinB);
  EXPECT_EQ(std::nullopt, d.Purge("HOST.EXAMPLE"));
  EXPECT_FALSE(d.Exists("host.example"));
  EXPECT_TRUE(d.Exists("other.example"));
}

TEST(TofuDigestPurge, NamesAMissingHostInLowerCase) {
  struct Case {
    std::string_view host, want;
  };
  // The third host is A, a quote, B, a backslash and a line feed; the message folds the letters
  // and escapes the other three, which keeps it on one line. "**" is an ordinary unknown host, as
  // only a lone star clears all pins.
  const Case cases[] = {
      {"Host.Example", R"(Invalid host "host.example")"},
      {"", R"(Invalid host "")"},
      {"A\"B\\\n", R"(Invalid host "a\"b\\\n")"},
      {"**", R"(Invalid host "**")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    TofuDigest d = MakeTofuDigest();
    d.Add("kept.example", kPinA);
    const base::Status err = d.Purge(c.host);
    ASSERT_TRUE(err);
    EXPECT_EQ(c.want, err->message);
    EXPECT_TRUE(d.Exists("kept.example"));
  }
}

TEST(TofuDigestPurge, StarClearsEverythingEvenWhenEmpty) {
  TofuDigest d = MakeTofuDigest();
  // A star on an empty store succeeds, while a named host without a pin is an error.
  EXPECT_EQ(std::nullopt, d.Purge("*"));
  EXPECT_TRUE(d.Pins().empty());
  d.Add("a.example", kPinA);
  d.Add("b.example", kPinB);
  EXPECT_EQ(std::nullopt, d.Purge("*"));
  EXPECT_TRUE(d.Pins().empty());
  EXPECT_EQ("", d.IniDump());
}

TEST(TofuDigestIniDump, OneLinePerPinUnderTheSection) {
  TofuDigest d = MakeTofuDigest();
  d.Add("B.example", kPinB);
  EXPECT_EQ("[CERTS]\nb.example=" + std::string(kPinB) + "\n", d.IniDump());
  d.Add("a.example", kPinA);
  const std::string dump = d.IniDump();
  // The order of the pins is not promised; both lines must be there, once each.
  const std::string a = "\na.example=" + std::string(kPinA) + "\n";
  const std::string b = "\nb.example=" + std::string(kPinB) + "\n";
  EXPECT_EQ(0u, dump.find("[CERTS]\n"));
  // The length rules out anything extra. a and b each begin with the line feed that ends the line
  // before, so the one between the two pin lines is counted twice: 7 + 71 + 71 - 1 = 148.
  EXPECT_EQ(std::string("[CERTS]").size() + a.size() + b.size() - 1, dump.size());
  EXPECT_NE(std::string::npos, dump.find(a));
  EXPECT_NE(std::string::npos, dump.find(b));
}

// Certificates as the TLS layer hands them over; the bytes only need distinct fingerprints.
using Seconds = std::chrono::sys_seconds;
constexpr Seconds kT0{std::chrono::seconds(1700000000)};
constexpr std::chrono::seconds kDay{86400};

// An empty mismatch means the certificate fits the host; any other text says why not, and Match
// repeats it in its error.
net::PeerCert Cert(std::string der, Seconds from, Seconds until, std::string mismatch = "") {
  return net::PeerCert{std::move(der), from, until, std::move(mismatch)};
}

TEST(TofuNewCert, PinsTheFirstAcceptableCertificateOrGivesEveryReason) {
  struct Case {
    std::string name;
    std::vector<net::PeerCert> chain;
    std::string want_pin;  // the DER pinned, or empty
    std::string want_error;
  };
  // The time rows sit one second apart around each bound: a not-after equal to now is accepted and
  // one second earlier is expired; a not-before equal to now is accepted and one second later is
  // not valid yet. Reasons number certificates from 1.
  const Case cases[] = {
      {"valid", {Cert("A", kT0 - kDay, kT0 + kDay)}, "A", ""},
      // A time equal to either end counts as valid.
      {"at not-before", {Cert("A", kT0, kT0 + kDay)}, "A", ""},
      {"at not-after", {Cert("A", kT0 - kDay, kT0)}, "A", ""},
      {"expired", {Cert("A", kT0 - 2 * kDay, kT0 - std::chrono::seconds(1))}, "",
       "Cert [1] is expired"},
      {"not yet", {Cert("A", kT0 + std::chrono::seconds(1), kT0 + kDay)}, "",
       "Cert [1] is not valid yet"},
      {"wrong host", {Cert("A", kT0 - kDay, kT0 + kDay, "hostname mismatch")}, "",
       "Cert [1] hostname does not match"},
      // Only the first certificate's key is proved by the handshake; the rest of the chain,
      // acceptable or not, is never pinned nor named in the reasons.
      {"expired then valid", {Cert("A", kT0 - 2 * kDay, kT0 - kDay), Cert("B", kT0 - kDay, kT0 + kDay)},
       "", "Cert [1] is expired"},
      {"wrong host then valid",
       {Cert("A", kT0 - kDay, kT0 + kDay, "hostname mismatch"), Cert("B", kT0 - kDay, kT0 + kDay)},
       "", "Cert [1] hostname does not match"},
      {"valid then others", {Cert("A", kT0 - kDay, kT0 + kDay), Cert("B", kT0 - kDay, kT0 + kDay),
                             Cert("C", kT0 + kDay, kT0 + 2 * kDay)},
       "A", ""},
      {"none", {}, "", "Insecure, no certificates offered by server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TofuDigest d = MakeTofuDigest();
    const base::Status err = d.newCert("Host.Example", c.chain, kT0);
    if (c.want_error.empty()) {
      ASSERT_FALSE(err) << err->message;
      EXPECT_EQ((std::map<std::string, std::string>{{"host.example", gemini::hashCert(c.want_pin)}}),
                d.Pins());
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(c.want_error, err->message);
      // A refusal leaves no pin behind, so the next attempt is a first use again.
      EXPECT_TRUE(d.Pins().empty());
    }
  }
}

TEST(TofuMatch, ChecksThePinAgainstTheFirstCertificateOnly) {
  const std::string pinned = "P";
  struct Case {
    std::string name;
    std::vector<net::PeerCert> chain;
    std::string want_error;  // empty: accepted
  };
  // The fingerprint depends on the bytes alone, so every row with the pinned bytes first passes
  // that check, and its dates and host then decide. An empty chain gives the same error as a wrong
  // certificate. Where Match says "EXP", Verify says "Cert [1] is expired".
  const Case cases[] = {
      {"same", {Cert(pinned, kT0 - kDay, kT0 + kDay)}, ""},
      {"same, then others", {Cert(pinned, kT0 - kDay, kT0 + kDay), Cert("X", kT0, kT0)}, ""},
      // Anyone can append the pinned certificate after one of their own.
      {"second in the chain", {Cert("X", kT0 - kDay, kT0 + kDay), Cert(pinned, kT0, kT0)},
       R"(No matching certificate was found for host "host.example")"},
      {"another", {Cert("X", kT0 - kDay, kT0 + kDay)},
       R"(No matching certificate was found for host "host.example")"},
      {"none", {}, R"(No matching certificate was found for host "host.example")"},
      {"expired", {Cert(pinned, kT0 - 2 * kDay, kT0 - kDay)}, "EXP"},
      {"not yet", {Cert(pinned, kT0 + kDay, kT0 + 2 * kDay)}, "Certificate is not valid yet"},
      {"wrong host", {Cert(pinned, kT0 - kDay, kT0 + kDay, "hostname mismatch")},
       "Certificate error: hostname mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TofuDigest d = MakeTofuDigest();
    d.Add("host.example", gemini::hashCert(pinned));
    const base::Status err = d.Match("HOST.example", c.chain, kT0);
    EXPECT_EQ(c.want_error, err ? err->message : "");
  }
}

TEST(TofuVerify, KeepsEveryPinUntilItIsPurged) {
  // Both are valid at kT0. Two days later the old one, valid until one day after kT0, has expired
  // and the new one has eight days left.
  const net::PeerCert old_cert = Cert("old", kT0 - 10 * kDay, kT0 + kDay);
  const net::PeerCert new_cert = Cert("new", kT0 - kDay, kT0 + 10 * kDay);
  TofuDigest d = MakeTofuDigest();
  ASSERT_FALSE(d.Verify("Host.Example", {old_cert}, kT0));  // first use pins
  EXPECT_EQ(gemini::hashCert("old"), d.Pins().at("host.example"));
  EXPECT_FALSE(d.Verify("host.example", {old_cert}, kT0));

  // A different valid certificate is refused while the pin holds, and nothing changes.
  base::Status err = d.Verify("host.example", {new_cert}, kT0);
  ASSERT_TRUE(err);
  EXPECT_EQ(R"(No matching certificate was found for host "host.example")", err->message);
  EXPECT_EQ(gemini::hashCert("old"), d.Pins().at("host.example"));

  // Two days on, the pinned certificate has expired. Presented first it is refused with its
  // reason, whatever follows it; the renewed one alone does not match the pin. The pin stays.
  const Seconds later = kT0 + 2 * kDay;
  struct Case {
    std::vector<net::PeerCert> chain;
    std::string want;
  };
  // Order decides: the same pair gives two different errors, since only the first certificate is
  // looked at.
  const Case cases[] = {
      {{old_cert}, "Cert [1] is expired"},
      {{old_cert, new_cert}, "Cert [1] is expired"},
      {{new_cert}, R"(No matching certificate was found for host "host.example")"},
      {{new_cert, old_cert}, R"(No matching certificate was found for host "host.example")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    err = d.Verify("host.example", c.chain, later);
    ASSERT_TRUE(err);
    EXPECT_EQ(c.want, err->message);
    // Checked after every case, because they share one store and each relies on the pin being
    // unchanged.
    EXPECT_EQ(gemini::hashCert("old"), d.Pins().at("host.example"));
  }

  // After a purge the renewed certificate is pinned.
  ASSERT_FALSE(d.Purge("HOST.EXAMPLE"));
  EXPECT_FALSE(d.Verify("host.example", {new_cert}, later));
  EXPECT_EQ(gemini::hashCert("new"), d.Pins().at("host.example"));
}

TEST(TofuLoadCertificate, OffersNothingAfterAFailedLoad) {
  TofuDigest d = MakeTofuDigest();
  EXPECT_FALSE(d.ClientCert);
  // A returned error makes the status true. ClientCert is read after each load because a failed
  // one must leave no identity to offer.
  EXPECT_TRUE(d.LoadCertificate("/nonexistent/cert.pem", "/nonexistent/key.pem"));
  EXPECT_FALSE(d.ClientCert);
  EXPECT_TRUE(d.LoadCertificate("", ""));
  EXPECT_FALSE(d.ClientCert);
}

}  // namespace

// The TLS backend over OpenSSL, built as the module that tls.cc loads. It links OpenSSL and
// nothing of the program's: the socket, the waits and the read bounds are net's.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>

#include "net/tls_backend.h"

namespace net {
namespace {

// Supplies the TLS sessions, client identities and SHA-1 digest that tls.cc reaches through one
// exported function. A session is set up by Start, stepped through Handshake until no wait is
// left, then used with Read and Write. OpenSSL's bytes pass through a custom socket BIO that never
// blocks: a socket that is not ready becomes a retry flag, then an SSL_get_error code, then an
// IoStep wait for the caller. Failures are worded from OpenSSL's per-thread error queue and errno,
// so both are cleared before each SSL call.
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Stands in for the default passphrase prompt, which would read from the terminal.
int RefusePassphrase(char*, int, int, void*) { return -1; }

// The socket BIO writes with write(2), and a peer that has gone away would then raise SIGPIPE;
// this one sends with MSG_NOSIGNAL so that it is an error instead. Neither call blocks, whatever
// the socket's mode: the caller waits, within its own bounds.
int SockWrite(BIO* b, const char* data, int len) {
  // The descriptor itself is stored in the BIO's data pointer, put there by Start; nothing is
  // allocated for it.
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  // A retry flag left from an earlier call would make a hard error here look like a mere wait.
  BIO_clear_retry_flags(b);
  const ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(b);
  }
  return static_cast<int>(n);
}

int SockRead(BIO* b, char* data, int len) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  const ssize_t n = ::recv(fd, data, static_cast<size_t>(len), MSG_DONTWAIT);
  // With the flag set, the -1 reaches SSL_get_error as SSL_ERROR_WANT_READ. A return of 0, the
  // peer's close, sets no flag and so is not taken for a wait.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_read(b);
  }
  return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and takes 0 as failure, so flush must report
// success although nothing is buffered here. Other controls are answered as unsupported.
long SockCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int SockCreate(BIO* b) {
  // BIO reads and writes fail while the init flag is 0. No destroy callback is registered, so
  // freeing the BIO leaves the socket open for its owner.
  BIO_set_init(b, 1);
  return 1;
}

// Built once, on first use, and shared by the sessions, since each BIO_get_new_index call uses up
// a type number. A failed allocation is remembered as null, which Start turns into an error.
const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "no-sigpipe socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, SockWrite);
      BIO_meth_set_read(m, SockRead);
      BIO_meth_set_ctrl(m, SockCtrl);
      BIO_meth_set_create(m, SockCreate);
    }
    return m;
  }();
  return method;
}

// Peeks at the newest queued error without removing it. Some codes have no reason string; these
// fall back to the formatted error line.
std::string OpenSslText() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return "unknown TLS error";
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// The text for a failed SSL call whose SSL_get_error was e; errno was cleared before the call.
std::string FailureText(int e) {
  // The queue is asked first because it is more specific than errno; when both are empty, the peer
  // closed in the middle of the exchange.
  if (e == SSL_ERROR_SYSCALL) {
    if (ERR_peek_last_error() != 0) return OpenSslText();
    if (errno != 0) return std::strerror(errno);
    return "unexpected eof while reading";
  }
  return OpenSslText();
}

// What a failed SSL call whose SSL_get_error was e waits for; nothing when it failed for good.
std::optional<IoStep::Wait> WaitOf(int e) {
  // The direction comes from the TLS state, not from the call made: a read may have to wait until
  // the socket is writable, and a write until it is readable.
  if (e == SSL_ERROR_WANT_READ) return IoStep::Wait::kRead;
  if (e == SSL_ERROR_WANT_WRITE) return IoStep::Wait::kWrite;
  return std::nullopt;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::chrono::sys_seconds TimeOf(const ASN1_TIME* t) {
  std::tm tm{};
  // The null check matters because ASN1_TIME_to_tm reads a null time as the current time. A
  // missing or malformed date becomes the epoch instead.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  // The fields are in UTC; mktime would shift them by the local time zone.
  return std::chrono::sys_seconds(std::chrono::seconds(::timegm(&tm)));
}

std::string HostMismatch(X509* x, const std::string& host, bool ip) {
  if (ip) {
    if (X509_check_ip_asc(x, host.c_str(), 0) == 1) return "";
    return X509_verify_cert_error_string(X509_V_ERR_IP_ADDRESS_MISMATCH);
  }
  // The common name counts only when the certificate names no alternatives at all.
  const bool has_san = X509_get_ext_by_NID(x, NID_subject_alt_name, -1) >= 0;
  const unsigned flags =
      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | (has_san ? X509_CHECK_FLAG_NEVER_CHECK_SUBJECT : 0);
  if (X509_check_host(x, host.data(), host.size(), flags, nullptr) == 1) return "";
  return X509_verify_cert_error_string(X509_V_ERR_HOSTNAME_MISMATCH);
}

}  // namespace

// Defined outside the unnamed namespaces so that it is the type tls.h declares. It is handed out
// as const and shared between connections, so it must not change after LoadIdentity returns it.
class ClientIdentity {
 public:
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::vector<std::unique_ptr<X509, X509Free>> chain;
};

namespace {

// Start must succeed before anything else is called, and Handshake must reach kNone before Chain
// has content. The descriptor is borrowed: it must stay open as long as the session, which never
// closes it.
class OpenSslSession final : public TlsSession {
 public:
  OpenSslSession(int fd, std::string host) : fd_(fd), host_(std::move(host)) {}
  int fd() const override { return fd_; }
  const std::vector<PeerCert>& Chain() const override { return chain_; }
  base::Result<IoStep::Wait> Handshake() override;
  base::Result<IoStep> Read(std::span<char> into) override;
  base::Result<IoStep> Write(std::string_view data) override;
  // Sets the session up over fd_; false with the error queue holding why.
  bool Start(const ClientIdentity* identity);

 private:
  // Fills chain_ from what the server presented.
  base::Status TakeChain();

  int fd_;
  std::string host_;
  // Set by Start and read by TakeChain to choose between the address and the name check.
  bool ip_ = false;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::vector<PeerCert> chain_;
};

bool OpenSslSession::Start(const ClientIdentity* identity) {
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) return false;
  SSL_CTX* ctx = ctx_.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Trust is the caller's decision, made over Chain(); the TLS layer checks neither chain nor name.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // Many servers close without close_notify after the whole reply; that is a clean end here.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_passwd_cb(ctx, RefusePassphrase);
  // The identity goes into the context before SSL_new, which copies the certificate settings;
  // added later, it would not reach ssl_. OpenSSL takes its own references, so the session does
  // not need identity to outlive this call.
  if (identity != nullptr) {
    if (SSL_CTX_use_certificate(ctx, identity->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity->key.get()) != 1) {
      return false;
    }
    for (const auto& extra : identity->chain) {
      if (SSL_CTX_add1_chain_cert(ctx, extra.get()) != 1) return false;
    }
  }
  ssl_.reset(SSL_new(ctx));
  if (!ssl_) return false;
  const BIO_METHOD* method = SocketMethod();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (bio == nullptr) return false;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
  // One BIO serves both directions, and ssl_ now owns it, so it must not be freed here.
  SSL_set_bio(ssl_.get(), bio, bio);
  ip_ = IsIpLiteral(host_);
  // Server names may not be IP literals, so an address is dialled without one.
  return ip_ || SSL_set_tlsext_host_name(ssl_.get(), host_.c_str()) == 1;
}

base::Result<IoStep::Wait> OpenSslSession::Handshake() {
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_connect(ssl_.get());
  if (rc == 1) {
    // TakeChain appends to chain_, so Handshake must not be called again once it has returned
    // kNone.
    if (base::Status err = TakeChain()) return *err;
    return IoStep::Wait::kNone;
  }
  const int e = SSL_get_error(ssl_.get(), rc);
  if (auto wait = WaitOf(e)) return *wait;
  return base::Error{FailureText(e)};
}

base::Status OpenSslSession::TakeChain() {
  // On the client side this stack includes the server's own certificate. It still belongs to ssl_
  // and is not freed; the values are copied out.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_.get());
  if (chain == nullptr) return std::nullopt;
  const int count = sk_X509_num(chain);
  chain_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    X509* x = sk_X509_value(chain, i);
    // A null pointer makes i2d_X509 allocate the buffer, which is why OPENSSL_free follows the
    // copy.
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    if (n < 0) return base::Error{OpenSslText()};
    PeerCert pc;
    pc.der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    pc.not_before = TimeOf(X509_get0_notBefore(x));
    pc.not_after = TimeOf(X509_get0_notAfter(x));
    // Filled for issuers as well as the server's own certificate, so a mismatch on a later entry
    // is ordinary.
    pc.host_mismatch = HostMismatch(x, host_, ip_);
    chain_.push_back(std::move(pc));
  }
  return std::nullopt;
}

base::Result<IoStep> OpenSslSession::Read(std::span<char> into) {
  ERR_clear_error();
  errno = 0;
  size_t n = 0;
  if (SSL_read_ex(ssl_.get(), into.data(), into.size(), &n) == 1) {
    // One record can hold more than into has room for. The rest stays decrypted inside ssl_, where
    // polling the socket would not show it.
    return IoStep{n, IoStep::Wait::kNone};
  }
  const int e = SSL_get_error(ssl_.get(), 0);
  // Zero bytes with no wait marks the end of the stream, unlike the zero bytes with a wait
  // returned below.
  if (e == SSL_ERROR_ZERO_RETURN) return IoStep{};
  if (e == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_last_error() == 0) return IoStep{};  // EOF
  if (auto wait = WaitOf(e)) return IoStep{0, *wait};
  return base::Error{FailureText(e)};
}

base::Result<IoStep> OpenSslSession::Write(std::string_view data) {
  ERR_clear_error();
  errno = 0;
  size_t n = 0;
  // Partial writes are not enabled, so success means all of data was taken. After a wait, the call
  // must be repeated with the same buffer and length, since OpenSSL may already have encrypted
  // part of it.
  if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &n) == 1) {
    return IoStep{n, IoStep::Wait::kWrite};
  }
  const int e = SSL_get_error(ssl_.get(), 0);
  if (auto wait = WaitOf(e)) return IoStep{0, *wait};
  return base::Error{FailureText(e)};
}

base::Result<ClientIdentityRef> LoadIdentity(std::string_view cert_pem, std::string_view key_pem,
                                             std::string_view cert_name,
                                             std::string_view key_name) {
  ERR_clear_error();
  auto in = [](std::string_view text) {
    // The BIO reads text in place without copying, so the PEM must outlive it. The cast to int
    // relies on ReadPem refusing files above INT_MAX bytes.
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  };
  auto identity = std::make_shared<ClientIdentity>();
  {
    auto b = in(cert_pem);
    if (!b) return base::Error{OpenSslText()};
    identity->cert.reset(PEM_read_bio_X509(b.get(), nullptr, RefusePassphrase, nullptr));
    if (!identity->cert) return base::Error{std::string(cert_name) + ": " + OpenSslText()};
    // Any further certificates in the file are the chain that goes with it.
    while (X509* extra = PEM_read_bio_X509(b.get(), nullptr, RefusePassphrase, nullptr)) {
      identity->chain.emplace_back(extra);
    }
    ERR_clear_error();  // the end of the file reads as "no start line"
  }
  {
    auto b = in(key_pem);
    if (!b) return base::Error{OpenSslText()};
    identity->key.reset(PEM_read_bio_PrivateKey(b.get(), nullptr, RefusePassphrase, nullptr));
    if (!identity->key) return base::Error{std::string(key_name) + ": " + OpenSslText()};
  }
  // Each file can parse and still not belong together; this compares the certificate's public key
  // with the private key, so a mixed-up pair fails at loading and not at a handshake.
  if (X509_check_private_key(identity->cert.get(), identity->key.get()) != 1) {
    return base::Error{OpenSslText()};
  }
  return ClientIdentityRef(std::move(identity));
}

base::Result<std::unique_ptr<TlsSession>> NewTlsSession(int fd, std::string_view host,
                                                        const ClientIdentity* identity) {
  ERR_clear_error();
  auto session = std::make_unique<OpenSslSession>(fd, std::string(host));
  if (!session->Start(identity)) return base::Error{OpenSslText()};
  return std::unique_ptr<TlsSession>(std::move(session));
}

std::string DigestSha1(std::string_view data) {
  // Sized for the largest digest OpenSSL has; len then cuts the result to SHA-1's 20 bytes.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<const char*>(md), len);
}

class OpenSslBackend final : public TlsBackend {
 public:
  base::Result<std::unique_ptr<TlsSession>> NewSession(
      int fd, std::string_view host, const ClientIdentity* identity) const override {
    return NewTlsSession(fd, host, identity);
  }
  base::Result<ClientIdentityRef> LoadClientIdentity(std::string_view cert_pem,
                                                     std::string_view key_pem,
                                                     std::string_view cert_name,
                                                     std::string_view key_name) const override {
    return LoadIdentity(cert_pem, key_pem, cert_name, key_name);
  }
  std::string Sha1(std::string_view data) const override { return DigestSha1(data); }
};

}  // namespace
}  // namespace net

// C linkage keeps the symbol equal to kTlsBackendEntry, the name it is looked up by. The backend
// returned is a static without mutable state, shared by its callers and not theirs to delete.
extern "C" __attribute__((visibility("default"))) const net::TlsBackend* skerrivane_tls_backend(
    const char* build) {
  static const net::OpenSslBackend backend;
  return build != nullptr && std::string_view(build) == SK_MODULES_BUILD ? &backend : nullptr;
}

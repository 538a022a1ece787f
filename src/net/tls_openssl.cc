// The TLS backend over OpenSSL, built as the module that tls.cc loads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/file.h"
#include "net/tls_backend.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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
// this one sends with MSG_NOSIGNAL so that it is an error instead.
int SockWrite(BIO* b, const char* data, int len) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  const ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(b);
  }
  return static_cast<int>(n);
}

int SockRead(BIO* b, char* data, int len) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  const ssize_t n = ::recv(fd, data, static_cast<size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_read(b);
  }
  return static_cast<int>(n);
}

long SockCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int SockCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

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
  if (e == SSL_ERROR_SYSCALL) {
    if (ERR_peek_last_error() != 0) return OpenSslText();
    if (errno != 0) return std::strerror(errno);
    return "unexpected eof while reading";
  }
  return OpenSslText();
}

// Waits until fd is ready for what the last SSL call wanted, or deadline. 1 ready, 0 timed out,
// -1 on a poll failure (errno set).
int WaitFor(int fd, int ssl_error, Clock::time_point deadline) {
  const short events = ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::chrono::sys_seconds TimeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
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

class ClientIdentity {
 public:
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::vector<std::unique_ptr<X509, X509Free>> chain;
};

namespace {

class OpenSslSession final : public TlsSession {
 public:
  const std::vector<PeerCert>& Chain() const override { return chain; }
  base::Status SendAll(std::string_view data, milliseconds idle) override;
  base::Result<std::string> ReadAll(const ReadLimits& limits) override;

  base::UniqueFd fd;
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  std::vector<PeerCert> chain;
};

base::Status OpenSslSession::SendAll(std::string_view data, milliseconds idle) {
  while (!data.empty()) {
    ERR_clear_error();
    errno = 0;
    size_t n = 0;
    if (SSL_write_ex(ssl.get(), data.data(), data.size(), &n) == 1) {
      data.remove_prefix(n);
      continue;
    }
    const int e = SSL_get_error(ssl.get(), 0);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return base::Error{FailureText(e)};
    const int rc = WaitFor(fd.get(), e, Clock::now() + idle);
    if (rc < 0) return base::Error{std::strerror(errno)};
    if (rc == 0) return base::Error{std::strerror(ETIMEDOUT)};
  }
  return std::nullopt;
}

base::Result<std::string> OpenSslSession::ReadAll(const ReadLimits& limits) {
  ReadGuard guard(limits);
  ReplyBuffer buf;
  for (;;) {
    auto room = buf.Room(limits.max_bytes);
    if (!room) return room.error();
    ERR_clear_error();
    errno = 0;
    size_t n = 0;
    if (SSL_read_ex(ssl.get(), room->data(), room->size(), &n) == 1) {
      buf.Grew(n);
      if (base::Status err = guard.Received(n)) return *err;
      continue;
    }
    const int e = SSL_get_error(ssl.get(), 0);
    if (e == SSL_ERROR_ZERO_RETURN) break;
    if (e == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_last_error() == 0) break;  // plain EOF
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return base::Error{FailureText(e)};
    const int rc = WaitFor(fd.get(), e, Clock::now() + milliseconds(guard.WaitMillis()));
    if (rc < 0) return base::Error{std::strerror(errno)};
    if (rc == 0) {
      if (base::Status err = guard.Received(0)) return *err;
    }
  }
  return buf.Take();
}

base::Result<ClientIdentityRef> LoadIdentity(std::string_view cert_path,
                                             std::string_view key_path) {
  ERR_clear_error();
  // Read whole first, without waiting on what is not a regular file (a FIFO would block the
  // open for ever), then parsed from memory.
  auto read = [](std::string_view path) -> base::Result<std::string> {
    auto text = base::ReadFile(std::string(path));
    if (!text) return base::Error{std::string(path) + ": " + text.error().message};
    if (text->size() > static_cast<size_t>(INT_MAX)) {
      return base::Error{std::string(path) + ": " + std::strerror(EFBIG)};
    }
    return text;
  };
  auto in = [](const std::string& text) {
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  };
  auto identity = std::make_shared<ClientIdentity>();
  {
    auto text = read(cert_path);
    if (!text) return text.error();
    auto b = in(*text);
    if (!b) return base::Error{OpenSslText()};
    identity->cert.reset(PEM_read_bio_X509(b.get(), nullptr, RefusePassphrase, nullptr));
    if (!identity->cert) return base::Error{std::string(cert_path) + ": " + OpenSslText()};
    // Any further certificates in the file are the chain that goes with it.
    while (X509* extra = PEM_read_bio_X509(b.get(), nullptr, RefusePassphrase, nullptr)) {
      identity->chain.emplace_back(extra);
    }
    ERR_clear_error();  // the end of the file reads as "no start line"
  }
  {
    auto text = read(key_path);
    if (!text) return text.error();
    auto b = in(*text);
    if (!b) return base::Error{OpenSslText()};
    identity->key.reset(PEM_read_bio_PrivateKey(b.get(), nullptr, RefusePassphrase, nullptr));
    if (!identity->key) return base::Error{std::string(key_path) + ": " + OpenSslText()};
  }
  if (X509_check_private_key(identity->cert.get(), identity->key.get()) != 1) {
    return base::Error{OpenSslText()};
  }
  return ClientIdentityRef(std::move(identity));
}

base::Result<std::unique_ptr<TlsSession>> DialTls(std::string_view host_view, std::string_view port,
                                                  const TlsOptions& options) {
  const std::string host(host_view);
  auto fd = Dial(host, port, options.connect);
  if (!fd) return fd.error();
  const Clock::time_point deadline = Clock::now() + options.handshake;
  // Non-blocking from here, so that every wait is bounded by a poll.
  const int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return base::Error{std::strerror(errno)};
  }

  auto impl = std::make_unique<OpenSslSession>();
  impl->fd = std::move(fd).value();
  ERR_clear_error();
  impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!impl->ctx) return base::Error{OpenSslText()};
  SSL_CTX* ctx = impl->ctx.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Trust is the caller's decision, made over Chain(); the TLS layer checks neither chain nor name.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // Many servers close without close_notify after the whole reply; that is a clean end here.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_passwd_cb(ctx, RefusePassphrase);
  if (const ClientIdentity* id = options.identity.get()) {
    if (SSL_CTX_use_certificate(ctx, id->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, id->key.get()) != 1) {
      return base::Error{OpenSslText()};
    }
    for (const auto& extra : id->chain) {
      if (SSL_CTX_add1_chain_cert(ctx, extra.get()) != 1) return base::Error{OpenSslText()};
    }
  }
  impl->ssl.reset(SSL_new(ctx));
  if (!impl->ssl) return base::Error{OpenSslText()};
  SSL* ssl = impl->ssl.get();
  const BIO_METHOD* method = SocketMethod();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (bio == nullptr) return base::Error{OpenSslText()};
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(impl->fd.get())));
  SSL_set_bio(ssl, bio, bio);
  const bool ip = IsIpLiteral(host);
  if (!ip && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return base::Error{OpenSslText()};

  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_connect(ssl);
    if (rc == 1) break;
    const int e = SSL_get_error(ssl, rc);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return base::Error{FailureText(e)};
    const int ready = WaitFor(impl->fd.get(), e, deadline);
    if (ready < 0) return base::Error{std::strerror(errno)};
    if (ready == 0) return base::Error{std::strerror(ETIMEDOUT)};
  }

  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
    const int count = sk_X509_num(chain);
    impl->chain.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      X509* x = sk_X509_value(chain, i);
      unsigned char* der = nullptr;
      const int n = i2d_X509(x, &der);
      if (n < 0) return base::Error{OpenSslText()};
      PeerCert pc;
      pc.der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
      OPENSSL_free(der);
      pc.not_before = TimeOf(X509_get0_notBefore(x));
      pc.not_after = TimeOf(X509_get0_notAfter(x));
      pc.host_mismatch = HostMismatch(x, host, ip);
      impl->chain.push_back(std::move(pc));
    }
  }
  return std::unique_ptr<TlsSession>(std::move(impl));
}

std::string DigestSha1(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<const char*>(md), len);
}

class OpenSslBackend final : public TlsBackend {
 public:
  base::Result<std::unique_ptr<TlsSession>> Dial(std::string_view host, std::string_view port,
                                                 const TlsOptions& options) const override {
    return DialTls(host, port, options);
  }
  base::Result<ClientIdentityRef> LoadClientIdentity(std::string_view cert_path,
                                                     std::string_view key_path) const override {
    return LoadIdentity(cert_path, key_path);
  }
  std::string Sha1(std::string_view data) const override { return DigestSha1(data); }
};

}  // namespace
}  // namespace net

extern "C" __attribute__((visibility("default"))) const net::TlsBackend* skerrivane_tls_backend(
    const char* build) {
  static const net::OpenSslBackend backend;
  return build != nullptr && std::string_view(build) == SK_MODULES_BUILD ? &backend : nullptr;
}

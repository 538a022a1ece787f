/*
 * Serves TLS connections one by one on a background thread, with switches for the ways a server
 * can end or prolong a reply. The constructor loads the certificates and key into one context and
 * then starts Serve, which shakes hands, reads a request, records what the client showed, and
 * sends the reply. The socket is blocking, so time-outs on it and checks of stop_ between steps
 * limit how long the destructor's join takes. mu_ guards the records, which Seen copies out and
 * Requests reads through Seen.
 */
#include "support/tls_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "base/unique_fd.h"
#include "support/loopback_listener.h"

namespace sktest {
namespace {

constexpr std::chrono::milliseconds kStopCheck{50};
constexpr int kTimeoutSeconds = 2;
constexpr size_t kMaxRequest = 1 << 20;

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

[[noreturn]] void Fail(const char* what) {
  std::cerr << "TlsLoopbackServer: " << what << ": " << std::strerror(errno) << "\n";
  ERR_print_errors_fp(stderr);
  std::abort();
}

std::string Fingerprint(X509* x) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(x, EVP_sha1(), md, &len) != 1) return "?";
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    if (i > 0) out += ':';
    // Each byte gives its high half, then its low half: 0xA7 becomes "A7". This is the form of
    // TestCert::fingerprint, so the two can be compared as strings.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xF];
  }
  return out;
}

// Members are destroyed in reverse order, so the SSL object is freed before its socket closes;
// keep fd first.
struct Connection {
  base::UniqueFd fd;
  std::unique_ptr<SSL, SslFree> ssl;
};

}  // namespace

struct TlsLoopbackServer::Impl {
  explicit Impl(bool ipv6) : listener(ipv6) {}
  LoopbackListener listener;
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
  std::vector<Connection> held;  // only touched by the serving thread, then the destructor
};

TlsLoopbackServer::TlsLoopbackServer(Reply reply, TlsServerOptions options)
    : reply_(std::move(reply)),
      options_(std::move(options)),
      impl_(std::make_unique<Impl>(options_.ipv6)) {
  // A client that goes away mid-write must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = impl_->ctx.get();
  if (ctx == nullptr || options_.chain.empty()) Fail("context");
  for (size_t i = 0; i < options_.chain.size(); ++i) {
    std::unique_ptr<BIO, BioFree> b(BIO_new_mem_buf(options_.chain[i].cert_pem.data(),
                                                    static_cast<int>(options_.chain[i].cert_pem.size())));
    X509* x = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
    if (x == nullptr) Fail("certificate");
    // The first certificate is the server's own and the only one whose key is used; the rest are
    // sent along as its chain.
    if (i == 0) {
      if (SSL_CTX_use_certificate(ctx, x) != 1) Fail("use_certificate");
      // SSL_CTX_use_certificate takes its own reference, so this one is released.
      // SSL_CTX_add0_chain_cert takes over the caller's, so a chain certificate must not be freed
      // here.
      X509_free(x);
      std::unique_ptr<BIO, BioFree> kb(BIO_new_mem_buf(
          options_.chain[0].key_pem.data(), static_cast<int>(options_.chain[0].key_pem.size())));
      EVP_PKEY* k = PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr);
      if (k == nullptr || SSL_CTX_use_PrivateKey(ctx, k) != 1) Fail("use_PrivateKey");
      EVP_PKEY_free(k);
    } else if (SSL_CTX_add0_chain_cert(ctx, x) != 1) {
      Fail("add0_chain_cert");
    }
  }
  if (options_.ask_client_cert) {
    // The callback accepts whatever certificate the client sends, self-signed ones included, so
    // that its fingerprint can be recorded. A client that sends none also gets through, as
    // SSL_VERIFY_FAIL_IF_NO_PEER_CERT is not set.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  }

  port_ = impl_->listener.Port();
  // Started last, because Serve uses the context and the listener straight away.
  thread_ = std::thread([this] { Serve(); });
}

TlsLoopbackServer::~TlsLoopbackServer() {
  stop_ = true;
  thread_.join();
}

std::vector<TlsSeen> TlsLoopbackServer::Seen() const {
  std::scoped_lock lock(mu_);
  return seen_;
}

std::vector<std::string> TlsLoopbackServer::Requests() const {
  std::vector<std::string> out;
  for (const TlsSeen& s : Seen()) out.push_back(s.request);
  return out;
}

void TlsLoopbackServer::Serve() {
  for (int served = 0; served < options_.max_connections && !stop_;) {
    Connection conn;
    conn.fd = impl_->listener.Accept(kStopCheck);
    if (!conn.fd.valid() || stop_) continue;
    ++served;
    // Blocking I/O bounded by socket time-outs: nothing here can keep the destructor waiting long.
    const timeval tv{kTimeoutSeconds, 0};
    ::setsockopt(conn.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(conn.fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    conn.ssl.reset(SSL_new(impl_->ctx.get()));
    SSL* ssl = conn.ssl.get();
    // SSL_set_fd does not take ownership; conn.fd still closes the socket.
    SSL_set_fd(ssl, conn.fd.get());
    ERR_clear_error();
    // A failed handshake leaves no record in seen_ but has already counted towards
    // max_connections.
    if (SSL_accept(ssl) != 1) continue;

    TlsSeen seen;
    if (const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) seen.server_name = sni;
    // The get0 call lends the certificate without adding a reference, so it is not freed.
    if (X509* peer = SSL_get0_peer_certificate(ssl)) seen.client_cert = Fingerprint(peer);
    const std::string_view end = options_.request_end;
    char buf[4096];
    while (seen.request.size() < kMaxRequest && !stop_) {
      if (!end.empty() && seen.request.size() >= end.size() &&
          std::string_view(seen.request).substr(seen.request.size() - end.size()) == end) {
        break;
      }
      const int n = SSL_read(ssl, buf, sizeof buf);
      // Ends the request when the client closes, on an error, or after 2 seconds without data;
      // what has arrived by then is still recorded and answered.
      if (n <= 0) break;
      seen.request.append(buf, static_cast<size_t>(n));
    }
    {
      std::scoped_lock lock(mu_);
      seen_.push_back(seen);
    }
    const std::string reply = reply_(seen.request);
    if (options_.chunk_size != 0) {
      const int one = 1;
      ::setsockopt(conn.fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    const size_t piece = options_.chunk_size == 0 ? reply.size() : options_.chunk_size;
    bool ok = true;
    // The reply is sent once in any case; with endless set, "ab" goes out as "ababab" and so on
    // until a write fails or the server stops.
    do {
      for (size_t pos = 0; ok && pos < reply.size() && !stop_; pos += piece) {
        if (pos != 0 && options_.chunk_size != 0) std::this_thread::sleep_for(options_.chunk_pause);
        const std::string_view part = std::string_view(reply).substr(pos, piece);
        ok = SSL_write(ssl, part.data(), static_cast<int>(part.size())) > 0;
      }
    } while (options_.endless && ok && !stop_);
    while (!options_.stream_after.empty() && ok && !stop_) {
      ok = SSL_write(ssl, options_.stream_after.data(),
                     static_cast<int>(options_.stream_after.size())) > 0;
    }
    if (options_.reset_at_end) {
      // Lingering for zero seconds makes the close send a reset instead of an orderly end. The
      // close itself comes when conn goes out of scope at the continue.
      const linger l{1, 0};
      ::setsockopt(conn.fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
      continue;
    }
    if (options_.hold_open) {
      // Moving the connection out keeps its socket open past this round, until impl_ is destroyed.
      impl_->held.push_back(std::move(conn));
      continue;
    }
    // Sends close_notify without waiting for the client's own. It is left out after a failed
    // write, since OpenSSL forbids SSL_shutdown after a fatal error, and with skip_close_notify,
    // where the client sees the connection end without it.
    if (ok && !options_.skip_close_notify) SSL_shutdown(ssl);
  }
  impl_->listener.Close();
}

}  // namespace sktest

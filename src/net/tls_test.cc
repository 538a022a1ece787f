/*
 * Drives the TLS client against loopback servers whose replies come from a function the test
 * supplies, and checks both what the client gets back and what the server saw. A typical test
 * makes a certificate, starts a server with it, dials its port, sends a request line and reads the
 * reply until the server ends it. Dialling, reading and loading an identity give a result that is
 * true on success, while sending gives an error or nothing, so there a false value is the good
 * outcome. Servers that stall, trickle or never stop are set up through options, and those tests
 * check the error text as well as the failure. The last tests load client certificates from files
 * in a temporary directory.
 */
#include "net/tls.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "support/loopback_listener.h"
#include "support/loopback_server.h"
#include "support/stop_later.h"
#include "support/temp_dir.h"
#include "support/test_cert.h"
#include "support/tls_server.h"

namespace {

using std::chrono::milliseconds;
using sktest::MakeTestCert;
using sktest::TestCert;
using sktest::TlsLoopbackServer;
using sktest::TlsServerOptions;

// The reply keeps the request's line end, so "ping\r\n" comes back as "got ping\r\n", and a reply
// that matches shows the request arrived whole.
std::string Echo(std::string_view req) { return "got " + std::string(req); }

// Options other than the chain keep their defaults; a test that needs an ill-behaved server
// changes the returned copy before starting it.
TlsServerOptions Serving(std::vector<TestCert> chain) {
  TlsServerOptions o;
  o.chain = std::move(chain);
  return o;
}

TEST(TlsDial, HandsOutTheChainAsPlainValuesAndTalks) {
  const TestCert cert = MakeTestCert();
  TlsLoopbackServer server(Echo, Serving({cert}));
  // Read once the certificate exists, so the time taken to make it falls within the tolerance
  // below. Certificate times hold whole seconds, which can cost up to another second.
  const auto before = std::chrono::system_clock::now();
  auto conn = net::TlsDial("localhost", server.Port());
  ASSERT_TRUE(conn) << conn.error().message;
  // An assertion rather than an expectation, because the next line indexes the chain.
  ASSERT_EQ(1u, conn->Chain().size());
  const net::PeerCert& pc = conn->Chain()[0];
  EXPECT_EQ(cert.der, pc.der);
  EXPECT_EQ("", pc.host_mismatch);
  // Made valid from an hour ago for two hours; the clock may have moved a little since.
  const auto hour = std::chrono::hours(1);
  EXPECT_LE(std::chrono::abs(before - hour - pc.not_before), std::chrono::seconds(5));
  EXPECT_LE(std::chrono::abs(before + hour - pc.not_after), std::chrono::seconds(5));

  ASSERT_FALSE(conn->SendAll("ping\r\n", milliseconds(2000)));
  auto reply = conn->ReadAll({.idle = milliseconds(2000), .max_bytes = 1000});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ("got ping\r\n", reply.value());
  // Looked at after the reply has been read, when the request is known to have reached the server.
  ASSERT_EQ(1u, server.Seen().size());
  EXPECT_EQ("localhost", server.Seen()[0].server_name);
}

// The server name extension of TLS carries host names and not literal addresses, so the server
// must see an empty name. The certificate is then matched by its IP alternative names, among which
// the default test certificate has 127.0.0.1.
TEST(TlsDial, SendsNoServerNameForAnAddressAndChecksItsIpNames) {
  TlsLoopbackServer server(Echo, Serving({MakeTestCert()}));
  auto conn = net::TlsDial("127.0.0.1", server.Port());
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_EQ("", conn->Chain()[0].host_mismatch);
  ASSERT_FALSE(conn->SendAll("x\r\n", milliseconds(2000)));
  ASSERT_TRUE(conn->ReadAll({.idle = milliseconds(2000), .max_bytes = 1000}));
  ASSERT_EQ(1u, server.Seen().size());
  EXPECT_EQ("", server.Seen()[0].server_name);
}

TEST(TlsDial, ChecksTheHostByTheStandardRules) {
  struct Case {
    // An empty want means that the certificate fits the host; otherwise it is the exact mismatch
    // text.
    std::string common_name, alt_names, host, want;
  };
  // Rows two and three show that an alternative name, even one of another kind, stops the common
  // name from counting. In row four the wildcard needs a label in its place, so it does not cover
  // the bare name, and row five shows that letter case is ignored. The last row has a fitting DNS
  // name, which does not help when the host is an address.
  const Case cases[] = {
      {"localhost", "", "localhost", ""},  // the common name counts without alternative names
      {"localhost", "DNS:other.example", "localhost", "hostname mismatch"},
      {"localhost", "IP:127.0.0.1", "localhost", "hostname mismatch"},
      {"x", "DNS:*.localhost", "localhost", "hostname mismatch"},
      {"x", "DNS:LocalHost", "localhost", ""},
      {"127.0.0.1", "", "127.0.0.1", "IP address mismatch"},  // an address only in a SAN
      {"x", "DNS:localhost,IP:127.0.0.2", "127.0.0.1", "IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.common_name + " / " + c.alt_names + " for " + c.host);
    TlsLoopbackServer server(Echo, Serving({MakeTestCert(
                                       {.common_name = c.common_name, .alt_names = c.alt_names})}));
    auto conn = net::TlsDial(c.host, server.Port());
    // A mismatch is reported in the chain and does not fail the dial, so the connection must
    // succeed in every row.
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(c.want, conn->Chain()[0].host_mismatch);
  }
}

// The stray certificate belongs to no path from leaf to issuer and is sent between the two.
// Sorting the chain, or dropping what does not link up, would change the positions checked here.
TEST(TlsDial, KeepsTheChainInTheOrderSent) {
  const TestCert ca = MakeTestCert({.common_name = "Test CA", .alt_names = ""});
  const TestCert leaf = MakeTestCert({.issuer = &ca});
  const TestCert stray = MakeTestCert({.common_name = "stray", .alt_names = "DNS:stray.example"});
  TlsLoopbackServer server(Echo, Serving({leaf, stray, ca}));
  auto conn = net::TlsDial("localhost", server.Port());
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_EQ(3u, conn->Chain().size());
  EXPECT_EQ(leaf.der, conn->Chain()[0].der);
  EXPECT_EQ(stray.der, conn->Chain()[1].der);
  EXPECT_EQ(ca.der, conn->Chain()[2].der);
  EXPECT_EQ("", conn->Chain()[0].host_mismatch);
  // The host is checked against certificates above the leaf as well, and the issuer's name is not
  // the host's.
  EXPECT_EQ("hostname mismatch", conn->Chain()[2].host_mismatch);
}

TEST(TlsDial, FailuresCarryThePlatformText) {
  auto refused = net::TlsDial("127.0.0.1", sktest::ClosedPort());
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::strerror(ECONNREFUSED), refused.error().message);

  // A plain-text server answers the hello with its own bytes.
  sktest::LoopbackServer plain([](std::string_view) { return std::string("20 text/plain\r\nhi"); },
                               sktest::LoopbackOptions{.request_end = ""});
  auto garbage = net::TlsDial("127.0.0.1", plain.Port());
  ASSERT_FALSE(garbage);
  // This is OpenSSL's reason text. The first bytes of the plain reply are read as a record header:
  // "2" as the type, then "0" and a space as the version, 0x3020, which is no TLS version.
  EXPECT_EQ("wrong version number", garbage.error().message);

  // A server that accepts and never answers the hello.
  sktest::LoopbackServer mute([](std::string_view) { return std::string(); },
                              sktest::LoopbackOptions{.request_end = "never", .hold_open = true});
  const auto start = std::chrono::steady_clock::now();
  // The TCP connection succeeds here, so it is the handshake limit of 300 ms that ends the wait.
  // The two seconds allowed below leave room for a slow machine.
  auto silent = net::TlsDial("127.0.0.1", mute.Port(), {.handshake = milliseconds(300)});
  ASSERT_FALSE(silent);
  EXPECT_EQ(std::strerror(ETIMEDOUT), silent.error().message);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Whether the peer of conn closes it within a second, whatever it sent first.
bool ClosedWithinASecond(int conn) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{conn, POLLIN, 0};
    // Waiting in slices of 100 ms keeps the overrun past the deadline to about one slice. A
    // timeout and an interrupted poll are treated alike: both go round again until the time is up.
    if (::poll(&p, 1, 100) != 1) continue;
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    // Bytes the client had already sent, such as its hello, are read away first, since the end of
    // the stream comes after them. A reset counts as closed too, because closing a socket with
    // unread data can send one.
    if (n <= 0) return n == 0 || errno == ECONNRESET;
  }
  return false;
}

TEST(TlsDial, AStopEndsAHandshakeThatNeverCompletesAndClosesTheConnection) {
  sktest::LoopbackListener listener;  // takes the connection and never answers the hello
  net::Stop stop;
  // The callback refers to stop, so stop is declared first and outlives it.
  sktest::StopLater later([&] { stop.Request(); });
  net::Limits limits;
  limits.read.stop = &stop;
  auto conn = net::TlsDial("127.0.0.1", listener.Port(), limits);
  // The clock is read straight after the dial returns, before any assertion can add to the
  // measured time.
  const milliseconds latency = later.Latency(std::chrono::steady_clock::now());
  ASSERT_FALSE(conn);
  EXPECT_EQ(net::kStoppedText, conn.error().message);
  // The lower bound catches a dial that failed before the stop was requested, the upper one a dial
  // that was slow to notice it.
  EXPECT_GE(latency, milliseconds(0));
  EXPECT_LT(latency, milliseconds(50));
  // Accepting with no wait shows that the connection had already been made, so the dial got past
  // the TCP connect.
  base::UniqueFd taken = listener.Accept(milliseconds(0));
  ASSERT_TRUE(taken.valid());
  EXPECT_TRUE(ClosedWithinASecond(taken.get()));
}

TEST(TlsReadAll, AStopEndsAReplyThatNeverComes) {
  TlsServerOptions o = Serving({MakeTestCert()});
  o.hold_open = true;
  TlsLoopbackServer server([](std::string_view) { return std::string("20 "); }, o);
  net::Stop stop;
  auto conn = net::TlsDial("127.0.0.1", server.Port());
  ASSERT_TRUE(conn) << conn.error().message;
  // The stop is passed here but not yet requested, so the send must go through undisturbed.
  ASSERT_FALSE(conn->SendAll("x\r\n", milliseconds(2000), &stop));
  sktest::StopLater later([&] { stop.Request(); });
  // The server has sent three bytes and holds the connection open, so the read is under way with a
  // partial reply when the stop comes.
  auto reply = conn->ReadAll({.stop = &stop});
  const milliseconds latency = later.Latency(std::chrono::steady_clock::now());
  ASSERT_FALSE(reply);
  EXPECT_EQ(net::kStoppedText, reply.error().message);
  EXPECT_GE(latency, milliseconds(0));
  EXPECT_LT(latency, milliseconds(50));
}

TEST(TlsReadAll, EndsAtACloseWithoutCloseNotify) {
  TlsServerOptions o = Serving({MakeTestCert()});
  // The TCP stream ends without the TLS closing alert, which OpenSSL can report as an error. The
  // read must take it as the end of the reply and still hand over all 5000 bytes.
  o.skip_close_notify = true;
  TlsLoopbackServer server([](std::string_view) { return std::string(5000, 'x'); }, o);
  auto conn = net::TlsDial("127.0.0.1", server.Port());
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_FALSE(conn->SendAll("x\r\n", milliseconds(2000)));
  auto reply = conn->ReadAll({.idle = milliseconds(2000), .max_bytes = 1 << 20});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(std::string(5000, 'x'), reply.value());
}

// Each block has its own server and runs into one limit while the others are set too loose to
// matter.
TEST(TlsReadAll, BoundsSilenceSizeAndPace) {
  {
    TlsServerOptions o = Serving({MakeTestCert()});
    o.hold_open = true;
    TlsLoopbackServer server([](std::string_view) { return std::string("20 "); }, o);
    auto conn = net::TlsDial("127.0.0.1", server.Port());
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_FALSE(conn->SendAll("x\r\n", milliseconds(2000)));
    // The three bytes that did arrive do not make this a success: silence after a partial reply is
    // an error.
    auto reply = conn->ReadAll({.idle = milliseconds(200), .max_bytes = 1 << 20});
    ASSERT_FALSE(reply);
    EXPECT_EQ("The server sent nothing for 200 milliseconds", reply.error().message);
  }
  {
    TlsServerOptions o = Serving({MakeTestCert()});
    o.endless = true;
    TlsLoopbackServer server([](std::string_view) { return std::string(4096, 'x'); }, o);
    auto conn = net::TlsDial("127.0.0.1", server.Port());
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_FALSE(conn->SendAll("x\r\n", milliseconds(2000)));
    // The limit is 1048576 bytes, or 256 times the 4096-byte reply, and an endless server goes
    // past it without ever falling silent.
    auto reply = conn->ReadAll({.idle = milliseconds(2000), .max_bytes = 1 << 20});
    ASSERT_FALSE(reply);
    EXPECT_EQ("The reply is larger than 1 MiB", reply.error().message);
  }
  {
    // A byte every 20 ms is never idle for long, but far below the pace asked for.
    TlsServerOptions o = Serving({MakeTestCert()});
    o.chunk_size = 1;
    o.chunk_pause = milliseconds(20);
    TlsLoopbackServer server([](std::string_view) { return std::string(200, 'x'); }, o);
    auto conn = net::TlsDial("127.0.0.1", server.Port());
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_FALSE(conn->SendAll("x\r\n", milliseconds(2000)));
    // At one byte every 20 ms about 15 bytes arrive in a 300 ms window, against a floor of 100.
    // The whole reply would take about 4 seconds, so the pace check trips long before its end, and
    // the idle limit of one second is not reached.
    auto reply = conn->ReadAll({.idle = milliseconds(1000),
                                .max_bytes = 1 << 20,
                                .window = milliseconds(300),
                                .window_floor = 100});
    ASSERT_FALSE(reply);
    EXPECT_EQ("The server is too slow: less than 100 bytes in 300 milliseconds",
              reply.error().message);
  }
}

// Writes a client certificate and key as PEM files; the key encrypted when passphrase is set.
void WriteIdentity(const sktest::TempDir& dir, const TestCert& cert, const char* passphrase) {
  sktest::WriteFile(dir.Join("cert.pem"), cert.cert_pem);
  if (passphrase == nullptr) {
    sktest::WriteFile(dir.Join("key.pem"), cert.key_pem);
    return;
  }
  // This BIO reads the PEM text where it lies, without a copy, so cert must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  // With no key string and no callback, OpenSSL takes the last argument as a null-terminated
  // passphrase. The cast is needed because that parameter is not const.
  ASSERT_EQ(1, PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_128_cbc(), nullptr, 0,
                                             nullptr, const_cast<char*>(passphrase)));
  char* data = nullptr;
  // The data stays in the BIO's own buffer and is not freed here; the string below copies it while
  // the BIO is alive.
  const long n = BIO_get_mem_data(out.get(), &data);
  sktest::WriteFile(dir.Join("key.pem"), std::string(data, static_cast<size_t>(n)));
}

TEST(ClientIdentity, IsOfferedOnlyWhenLoadedAndAskedFor) {
  sktest::TempDir dir;
  const TestCert mine = MakeTestCert({.common_name = "my-client", .alt_names = ""});
  WriteIdentity(dir, mine, nullptr);
  auto id = net::LoadClientIdentity(dir.Join("cert.pem"), dir.Join("key.pem"));
  ASSERT_TRUE(id) << id.error().message;

  TlsServerOptions o = Serving({MakeTestCert()});
  o.ask_client_cert = true;
  TlsLoopbackServer server(Echo, o);
  // The first round offers no identity and the second the loaded one. The rounds run one after the
  // other, so the entries the server records are in that order.
  for (const net::ClientIdentityRef& offer : {net::ClientIdentityRef(), id.value()}) {
    auto conn = net::TlsDial("127.0.0.1", server.Port(), {}, offer);
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_FALSE(conn->SendAll("x\r\n", milliseconds(2000)));
    // Under TLS 1.3 the client can finish its handshake before the server has handled the client's
    // certificate; a completed exchange shows that the server got past it.
    ASSERT_TRUE(conn->ReadAll({.idle = milliseconds(2000), .max_bytes = 1000}));
  }
  const auto seen = server.Seen();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("", seen[0].client_cert);
  EXPECT_EQ(mine.fingerprint, seen[1].client_cert);
}

TEST(ClientIdentity, RefusesWhatCannotBeLoadedWithoutPrompting) {
  sktest::TempDir dir;
  const TestCert mine = MakeTestCert();
  WriteIdentity(dir, mine, "secret");
  // An encrypted key fails at once rather than asking for its passphrase on the terminal.
  auto encrypted = net::LoadClientIdentity(dir.Join("cert.pem"), dir.Join("key.pem"));
  ASSERT_FALSE(encrypted);
  EXPECT_NE(std::string::npos, encrypted.error().message.find("key.pem")) << encrypted.error().message;

  // Both files are written again, now with a plain key, so the cases below fail for their own
  // reasons and not for the encryption.
  WriteIdentity(dir, mine, nullptr);
  // The key is sound by itself but belongs to another certificate, so the failure comes from
  // comparing the pair.
  sktest::WriteFile(dir.Join("other.pem"), MakeTestCert().key_pem);
  auto mismatched = net::LoadClientIdentity(dir.Join("cert.pem"), dir.Join("other.pem"));
  ASSERT_FALSE(mismatched);
  EXPECT_EQ("key values mismatch", mismatched.error().message);

  auto missing = net::LoadClientIdentity(dir.Join("none.pem"), dir.Join("key.pem"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(dir.Join("none.pem") + ": " + std::strerror(ENOENT), missing.error().message);

  auto swapped = net::LoadClientIdentity(dir.Join("key.pem"), dir.Join("cert.pem"));
  EXPECT_FALSE(swapped);
  EXPECT_FALSE(net::LoadClientIdentity("", dir.Join("key.pem")));
}

// A FIFO or a device in place of either file is refused at once: opening a FIFO waits for a
// writer for ever, and a device such as /dev/zero never ends.
TEST(ClientIdentity, RefusesWhatIsNotARegularFileWithoutWaiting) {
  sktest::TempDir dir;
  WriteIdentity(dir, MakeTestCert(), nullptr);
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  struct Case {
    // The refused field is the path that the error must name.
    std::string cert, key, refused;
  };
  const Case cases[] = {
      {fifo, dir.Join("key.pem"), fifo},
      {dir.Join("cert.pem"), fifo, fifo},
      {"/dev/zero", dir.Join("key.pem"), "/dev/zero"},
      {dir.Join("cert.pem"), "/dev/zero", "/dev/zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert + " " + c.key);
    // The thread may outlive this iteration if the load hangs, so it shares ownership of the
    // promise and takes its own copy of the case. The future of std::async would not do, since its
    // destructor waits for the task.
    auto done = std::make_shared<std::promise<base::Result<net::ClientIdentityRef>>>();
    auto result = done->get_future();
    std::thread([done, c] { done->set_value(net::LoadClientIdentity(c.cert, c.key)); }).detach();
    if (result.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      // Let a reader stuck in open() go; one stuck reading a device stays behind.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      ADD_FAILURE() << "the load waits";
      // Going on to result.get() would block on the same stuck load.
      continue;
    }
    auto id = result.get();
    ASSERT_FALSE(id);
    EXPECT_EQ(c.refused + ": Not a regular file", id.error().message);
  }
}

}  // namespace

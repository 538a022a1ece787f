// Addresses with an IPv6 literal, visited through the whole client against servers that listen
// on ::1 alone, so that a visit that shows the page really went over IPv6: the address keeps its
// brackets in the header and in the links built from it, the gemini request names the host in
// brackets, the certificate's host check and the pin go by the address itself, and no server
// name is sent for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "cmdparse/parser.h"
#include "support/loopback_server.h"
#include "support/test_cert.h"
#include "support/test_client.h"
#include "support/tls_server.h"

namespace {

class Ipv6VisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sktest::HaveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
    lock_ = t_.Lock();
  }
  void Type(std::string_view line) {
    auto com = cmdparse::NewParser(line).Parse();
    ASSERT_TRUE(com) << com.error().message;
    base::Status err = c.routeCommandInput(com.value());
    ASSERT_FALSE(err) << err->message;
    sktest::Settle(c);  // a command that visits has done so
  }
  const Page* Current() const { return c.PageState.Current(); }

  sktest::TestClient t_;
  client& c = t_.c;
  std::unique_lock<std::timed_mutex> lock_;
};

TEST_F(Ipv6VisitTest, GopherMenuAndItsLinksGoOverIpv6) {
  std::string port;
  sktest::LoopbackServer server(
      [&port](std::string_view request) -> std::string {
        if (request == "/\n") {
          // One item names the server by its bare address, one in brackets.
          return "0Notes\t/notes.txt\t::1\t" + port + "\r\n1Same\t/\t[::1]\t" + port + "\r\n.\r\n";
        }
        if (request == "/notes.txt\n") return "hello over six\r\n";
        return "3Not here\t\terror.host\t1\r\n";
      },
      sktest::LoopbackOptions{.ipv6 = true});
  port = server.Port();
  const std::string home = "gopher://[::1]:" + port + "/1/";

  c.Visit(home);
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ(home, Current()->Location.Full);
  EXPECT_EQ("::1", Current()->Location.Host);
  EXPECT_EQ(home, c.TopBar.url);
  EXPECT_EQ((std::vector<std::string>{"gopher://[::1]:" + port + "/0/notes.txt", home}),
            Current()->Links);

  Type("1");
  ASSERT_EQ(2, c.PageState.Length) << c.Message;
  EXPECT_EQ("hello over six\r\n", Current()->RawContent);
  EXPECT_EQ((std::vector<std::string>{"/\n", "/notes.txt\n"}), server.Requests());
}

TEST_F(Ipv6VisitTest, GeminiPinsTheAddressAndResolvesLinksWithBrackets) {
  // The certificate names only the IPv6 address: the host check must go by the address.
  const sktest::TestCert cert = sktest::MakeTestCert({.common_name = "six", .alt_names = "IP:::1"});
  sktest::TlsServerOptions options;
  options.chain = {cert};
  options.ipv6 = true;
  sktest::TlsLoopbackServer server(
      [](std::string_view request) -> std::string {
        if (request.ends_with("/dir/index.gmi\r\n")) {
          return "20 text/gemini\r\n# Six\n=> next.gmi Next\n=> /top.gmi Top\n";
        }
        return "20 text/plain\r\nreached " + std::string(request.substr(0, request.size() - 2));
      },
      options);
  const std::string root = "gemini://[::1]:" + server.Port();
  c.loadConfig();

  c.Visit("gemini://[0:0::1]:" + server.Port() + "/dir/index.gmi");
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ(root + "/dir/index.gmi", Current()->Location.Full);
  EXPECT_EQ((std::vector<std::string>{root + "/dir/next.gmi", root + "/top.gmi"}),
            Current()->Links);
  // Pinned under the address without brackets, which the configuration file can hold.
  EXPECT_EQ(cert.fingerprint, c.Certs.Pins().at("::1"));

  Type("1");
  ASSERT_EQ(2, c.PageState.Length) << c.Message;
  EXPECT_EQ("reached " + root + "/dir/next.gmi", Current()->RawContent);

  const std::vector<sktest::TlsSeen> seen = server.Seen();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(root + "/dir/index.gmi\r\n", seen[0].request);
  for (const sktest::TlsSeen& s : seen) EXPECT_EQ("", s.server_name);

  // PURGE takes the host as the header writes it.
  Type("purge [::1]");
  EXPECT_FALSE(c.MessageIsErr) << c.Message;
  EXPECT_TRUE(c.Certs.Pins().empty());
}

TEST_F(Ipv6VisitTest, GeminiCertificateForAnotherAddressIsNotPinned) {
  const sktest::TestCert cert = sktest::MakeTestCert();  // localhost and 127.0.0.1 only
  sktest::TlsServerOptions options;
  options.chain = {cert};
  options.ipv6 = true;
  sktest::TlsLoopbackServer server([](std::string_view) { return "20 text/plain\r\nno\n"; },
                                   options);
  c.Visit("gemini://[::1]:" + server.Port() + "/");
  EXPECT_TRUE(c.MessageIsErr);
  EXPECT_EQ("Cert [1] hostname does not match", c.Message);
  EXPECT_EQ(0, c.PageState.Length);
  EXPECT_TRUE(c.Certs.Pins().empty());
}

TEST_F(Ipv6VisitTest, FingerInThePathFormOverIpv6) {
  sktest::LoopbackServer server(
      [](std::string_view request) { return "asked " + std::string(request); },
      sktest::LoopbackOptions{.request_end = "\r\n", .ipv6 = true});
  c.Visit("finger://[::1]:" + server.Port() + "/root/");
  ASSERT_EQ(1, c.PageState.Length) << c.Message;
  EXPECT_EQ("asked root\r\n", Current()->RawContent);
  EXPECT_EQ("finger://root@[::1]:" + server.Port(), Current()->Location.Full);
}

}  // namespace

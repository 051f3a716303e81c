// TLS peers must be verified: a loopback server with a self-signed certificate is refused by the
// HTTP client, and the trust sources table (tests/support/online/trust_sources.hpp) holds for it: the
// system's authorities are those of the trust the request names, nothing of the library's own.
#include <gtest/gtest.h>

#include "commands/utils/http/http_client.hpp"
#include "platform/tls_trust.hpp"
#include "tests/support/online/online_fixture.hpp"
#include "tests/support/online/self_signed_server.hpp"
#include "tests/support/online/tls_server.hpp"
#include "tests/support/online/trust_sources.hpp"

namespace ql {
namespace {

using test::SelfSignedServer;

TEST(TlsPeer, HttpClientRefusesAnUntrustedCertificate) {
  SelfSignedServer server;
  HttpRequest request;
  request.url = server.base_url() + "/ping";
  request.system_trust = platform::make_tls_trust();
  auto response = shared_http_client().get(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
  EXPECT_NE(response.error().message.find("certificate"), std::string::npos) << response.error().message;
  EXPECT_TRUE(test::eventually([&] { return server.handshakes() >= 1; }));
}

class TrustSources : public ::testing::TestWithParam<test::TrustCase> {};

TEST_P(TrustSources, Content) {
  const test::TrustCase& c = GetParam();
  test::TlsServer server(test::server_authority(c));
  server.route("/ping", {200, {}, "pong"});
  HttpRequest request;
  request.url = server.url("/ping");
  request.ca_file = test::named_ca_file(c);
  request.system_trust = test::handle_trust(c);
  const auto response = shared_http_client().get(request);
  if (c.trusted) {
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "pong");
  } else {
    ASSERT_FALSE(response) << "an untrusted server answered";
    EXPECT_NE(response.error().message.find("certificate"), std::string::npos) << response.error().message;
    EXPECT_EQ(server.total_requests(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustSources, ::testing::ValuesIn(test::trust_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql

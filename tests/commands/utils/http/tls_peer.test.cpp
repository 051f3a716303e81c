// TLS peers must be verified: a loopback server with a self-signed certificate is refused by the
// HTTP client.
#include <gtest/gtest.h>

#include "commands/utils/http/http_client.hpp"
#include "tests/support/online/online_fixture.hpp"
#include "tests/support/online/self_signed_server.hpp"

namespace ql {
namespace {

using test::SelfSignedServer;

TEST(TlsPeer, HttpClientRefusesAnUntrustedCertificate) {
  SelfSignedServer server;
  HttpRequest request;
  request.url = server.base_url() + "/ping";
  auto response = shared_http_client().get(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().klass, HttpFailure::Class::Transport);
  EXPECT_NE(response.error().message.find("certificate"), std::string::npos) << response.error().message;
  EXPECT_TRUE(test::eventually([&] { return server.handshakes() >= 1; }));
}

}  // namespace
}  // namespace ql

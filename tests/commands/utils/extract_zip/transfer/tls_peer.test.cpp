// The game archive's transfer verifies its TLS peer: the trust sources table
// (tests/support/online/trust_sources.hpp) holds for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/utils/extract_zip/transfer/transfer.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/online/tls_server.hpp"
#include "tests/support/online/trust_sources.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

class TrustSources : public ::testing::TestWithParam<test::TrustCase> {};

TEST_P(TrustSources, Download) {
  const test::TrustCase& c = GetParam();
  const std::string archive = "the archive's bytes";
  test::TlsServer server(test::server_authority(c));
  server.route("/games/archive/release.zip", {200, {}, archive});
  auto app = std::make_shared<test::FakeApp>();
  app->set_api_base_url(server.url(""));
  app->set_tls_ca_file(test::named_ca_file(c));
  app->capabilities().tls_trust = test::handle_trust(c);
  test::TempDir dir;
  const auto done = transfer_archive(*app, "/games/archive/release.zip", dir / "game.zip.part",
                                     dir / "game.zip.part.url", std::nullopt);
  if (c.trusted) {
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(test::read_all(dir / "game.zip.part"), archive);
  } else {
    ASSERT_FALSE(done) << "an untrusted server sent the archive";
    EXPECT_NE(done.error().message.find("certificate"), std::string::npos) << done.error().message;
    EXPECT_EQ(server.total_requests(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustSources, ::testing::ValuesIn(test::trust_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql

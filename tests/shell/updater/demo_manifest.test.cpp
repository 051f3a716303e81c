// The demo run's updater: the content API stand-in serves the manifest over https with the certificate
// the build made, which the updater takes only through that build's own authority.
#include <gtest/gtest.h>

#include <filesystem>

#include "build_config.hpp"
#include "content_api/content_api_standin.hpp"
#include "shell/updater/updater.hpp"

namespace ql::shell::updater {
namespace {

const std::filesystem::path kTlsDir = QL_DEMO_TLS_DIR;

class DemoManifest : public ::testing::Test {
 protected:
  DemoManifest() : standin_(options()) {
    settings_.endpoint = standin_.tls_base_url() + "/launcher/updater.json";
    settings_.current_version = std::string(build::kVersion);
    settings_.target = "linux-x86_64";
    settings_.ca_file = kTlsDir / "ca.pem";
  }

  static standin::ContentApiStandin::Options options() {
    standin::ContentApiStandin::Options options;
    options.tls = standin::ContentApiStandin::Options::Tls{0, kTlsDir / "server.pem", kTlsDir / "server.key"};
    return options;
  }

  standin::ContentApiStandin standin_;
  Settings settings_;
};

TEST_F(DemoManifest, OverHttpsItOffersNoUpdate) {
  ASSERT_TRUE(settings_.endpoint.starts_with("https://127.0.0.1:")) << settings_.endpoint;
  const auto answer = check_for_update(settings_, Millis(60'000));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->has_value());
  EXPECT_EQ(standin_.request_count("/launcher/updater.json"), 1u);
}

TEST_F(DemoManifest, ItsCertificateIsNotTrustedWithoutTheBuildsAuthority) {
  settings_.ca_file.reset();
  const auto answer = check_for_update(settings_, Millis(60'000));
  ASSERT_FALSE(answer);
  EXPECT_EQ(standin_.request_count("/launcher/updater.json"), 0u);
}

TEST_F(DemoManifest, ThePlainListenerStaysRefused) {
  settings_.endpoint = standin_.base_url() + "/launcher/updater.json";
  const auto answer = check_for_update(settings_, Millis(60'000));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("the update endpoint must be an https URL")) << answer.error();
}

}  // namespace
}  // namespace ql::shell::updater

// The bridge's config as its host and updater take it.
#include "shell/bridge/bridge_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "lib/path_text.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "shell/updater/updater.hpp"

namespace ql::bridge {
namespace {

struct CaFileCase {
  const char* name;
  nlohmann::json config;
  std::optional<std::filesystem::path> trusted;
};

void PrintTo(const CaFileCase& c, std::ostream* os) { *os << c.name; }

class CaFile : public ::testing::TestWithParam<CaFileCase> {};

// The host's CA file is what the content client, the download and the live status trust; the updater
// has a copy of its own.
TEST_P(CaFile, ReachesEveryHttpsClient) {
  BridgeConfig config;
  ASSERT_TRUE(apply_config(GetParam().config, config));
  const auto options = bridge_run_options(config, RunSettings{}, shell::UpdaterConfig{});
  EXPECT_EQ(options.settings.tls_ca_file, GetParam().trusted);
  ASSERT_NE(options.updater, nullptr);
  EXPECT_EQ(options.updater->settings().ca_file, GetParam().trusted);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaFile,
                         ::testing::Values(CaFileCase{"named",
                                                      {{"tls_ca_file", "/srv/tls/ca \u00e9.pem"}},
                                                      path_from_utf8("/srv/tls/ca \u00e9.pem")},
                                           CaFileCase{"not_named", nlohmann::json::object(), std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's idle time is the config's timing, or the product's when the config names none.
TEST(BridgeTimings, TheIdleTimeComesFromTheConfig) {
  struct Case {
    const char* name;
    nlohmann::json config;
    std::chrono::milliseconds idle;
  };
  const Case cases[] = {
      {"named", nlohmann::json::parse(R"({"timings": {"bridge_idle_timeout": 250}})"), std::chrono::milliseconds(250)},
      {"not_named", nlohmann::json::object(), kIdleTimeout},
  };
  for (const auto& c : cases) {
    BridgeConfig config;
    const auto applied = apply_config(c.config, config);
    ASSERT_TRUE(applied) << c.name << ": " << applied.error();
    EXPECT_EQ(server_limits(config.timings).idle_timeout, c.idle) << c.name;
  }
}

// The content API's address is read as a URL: the scheme in any case, a host required.
TEST(BridgeConfigUrl, OnlyAnHttpOrHttpsAddressIsTaken) {
  struct Case {
    const char* url;
    bool taken;
  };
  const Case cases[] = {
      {"http://127.0.0.1:48213", true}, {"HTTPS://Content.Example", true}, {"http://", false},
      {"ftp://127.0.0.1/", false},      {"127.0.0.1:48213", false},        {"http://bad host/", false},
  };
  for (const auto& c : cases) {
    BridgeConfig config;
    const auto applied = apply_config({{"api_base_url", c.url}}, config);
    EXPECT_EQ(applied.has_value(), c.taken) << c.url;
    if (c.taken) {
      EXPECT_EQ(config.api_base_url, std::optional<std::string>(c.url)) << c.url;
    }
  }
}

}  // namespace
}  // namespace ql::bridge

// TLS peers must be verified: a loopback server with a self-signed certificate is refused by the
// live-status channel, and the trust sources table (tests/support/online/trust_sources.hpp) holds for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "commands/utils/ws/live_status.hpp"
#include "tests/support/online/online_fixture.hpp"
#include "tests/support/online/self_signed_server.hpp"
#include "tests/support/online/tls_server.hpp"
#include "tests/support/online/trust_sources.hpp"

namespace ql {
namespace {

using test::SelfSignedServer;

// The channel's first log line: how its first connection ended. The channel's thread works on state
// of its own, so that a channel that does not stop fails the case and is left behind, never hangs it.
std::string first_log_line(const std::shared_ptr<test::FakeApp>& app) {
  // One attempt only: the stop ends the back-off that follows it.
  app->timings_mut().ws_initial_backoff = Millis(60'000);
  struct Channel {
    std::mutex mutex;
    std::vector<std::string> lines;
    PresenceState presence;
    std::atomic<std::uint64_t> count{0};
    std::stop_source stop;
    std::atomic<bool> ended{false};
  };
  auto channel = std::make_shared<Channel>();
  std::thread([app, channel] {
    LiveStatusOptions options;
    options.presence = &channel->presence;
    options.count = &channel->count;
    options.stop = channel->stop.get_token();
    options.log = [channel](std::string_view line) {
      std::lock_guard lock(channel->mutex);
      channel->lines.emplace_back(line);
    };
    run_live_status(app, options);
    channel->ended = true;
  }).detach();
  const bool logged = test::eventually([&] {
    std::lock_guard lock(channel->mutex);
    return !channel->lines.empty();
  });
  channel->stop.request_stop();
  EXPECT_TRUE(test::eventually([&] { return channel->ended.load(); }, std::chrono::seconds(30)))
      << "waited 30 s for the live status to return after its stop was asked";
  std::lock_guard lock(channel->mutex);
  return logged ? channel->lines.front() : std::string("(nothing logged within 10 s)");
}

TEST(TlsPeer, LiveStatusRefusesAnUntrustedCertificate) {
  SelfSignedServer server;
  auto app = std::make_shared<test::FakeApp>();
  app->set_api_base_url(server.base_url());
  const std::string line = first_log_line(app);
  EXPECT_TRUE(line.starts_with("[WS] Connection failed: ")) << line;
  EXPECT_NE(line.find("certificate"), std::string::npos) << line;
  EXPECT_TRUE(test::payloads(*app, "api_connected").empty());
}

class TrustSources : public ::testing::TestWithParam<test::TrustCase> {};

// A trusted server receives the WebSocket's upgrade request (and declines it: it speaks plain HTTPS).
TEST_P(TrustSources, LiveStatus) {
  const test::TrustCase& c = GetParam();
  test::TlsServer server(test::server_authority(c));
  auto app = std::make_shared<test::FakeApp>();
  app->set_api_base_url(server.url(""));
  app->set_tls_ca_file(test::named_ca_file(c));
  app->capabilities().tls_trust = test::handle_trust(c);
  const std::string line = first_log_line(app);
  EXPECT_TRUE(line.starts_with("[WS] Connection failed: ")) << line;
  if (c.trusted) {
    EXPECT_EQ(server.requests("/socket"), 1) << line;
    EXPECT_EQ(line.find("certificate"), std::string::npos) << line;
  } else {
    EXPECT_EQ(server.total_requests(), 0) << line;
    EXPECT_NE(line.find("certificate"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustSources, ::testing::ValuesIn(test::trust_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql

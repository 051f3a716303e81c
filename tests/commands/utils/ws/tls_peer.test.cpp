// TLS peers must be verified: a loopback server with a self-signed certificate is refused by the
// live-status channel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/utils/ws/live_status.hpp"
#include "tests/support/online/online_fixture.hpp"
#include "tests/support/online/self_signed_server.hpp"

namespace ql {
namespace {

using test::SelfSignedServer;

TEST(TlsPeer, LiveStatusRefusesAnUntrustedCertificate) {
  SelfSignedServer server;
  auto app = std::make_shared<test::FakeApp>();
  app->set_api_base_url(server.base_url());
  app->timings_mut().ws_initial_backoff = Millis(10);
  std::mutex mutex;
  std::vector<std::string> lines;
  PresenceState presence;
  std::atomic<std::uint64_t> count{0};
  std::jthread client([&](std::stop_token stop) {
    LiveStatusOptions options;
    options.presence = &presence;
    options.count = &count;
    options.stop = stop;
    options.log = [&](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
    run_live_status(app, options);
  });
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return !lines.empty();
  }));
  client.request_stop();
  client.join();
  EXPECT_TRUE(lines.front().starts_with("[WS] Connection failed: ")) << lines.front();
  EXPECT_NE(lines.front().find("certificate"), std::string::npos) << lines.front();
  EXPECT_TRUE(test::payloads(*app, "api_connected").empty());
}

}  // namespace
}  // namespace ql

#include "commands/utils/net/connectivity.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/online/listed_roots.hpp"
#include "tests/support/online/online_fixture.hpp"
#include "tests/support/online/tls_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

using standin::Answer;
using standin::ContentApiStandin;
using standin::Misbehaviour;

// The public side counts only on a 204, so a 200 fails it. The API side counts on any HTTP answer,
// even 404 or 500. online() is true when either side is ok.
TEST(ProbeConnectivity, EitherProbeIsEnough) {
  ContentApiStandin public_side;
  ContentApiStandin api_side;
  struct Case {
    std::string name;
    std::optional<unsigned> public_status;  // nothing: refused
    std::optional<unsigned> api_status;
    ProbeResult expected;
  };
  const std::vector<Case> cases{
      {"public 204, api unreachable", 204, std::nullopt, {true, false}},
      {"public unreachable, api 500", std::nullopt, 500, {false, true}},
      {"public unreachable, api 404", std::nullopt, 404, {false, true}},
      {"public 200, api unreachable", 200, std::nullopt, {false, false}},
      {"public 500, api 200", 500, 200, {false, true}},
      {"both answer", 204, 200, {true, true}},
      {"both unreachable", std::nullopt, std::nullopt, {false, false}},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<test::FakeApp>();
    // A side with no status gets the refused address, so its probe fails to connect rather than
    // getting an answer.
    app->set_connectivity_url((c.public_status ? public_side.base_url() : test::refused_base_url()) + "/generate_204");
    app->set_api_base_url(c.api_status ? api_side.base_url() : test::refused_base_url());
    // Answers are set only for sides that are reached. The public answer has an empty body, and
    // the API answer carries a body.
    if (c.public_status) public_side.set_answer("/generate_204", Answer{*c.public_status, {}, {}});
    if (c.api_status) api_side.set_answer("/ping", Answer{*c.api_status, {}, "body"});
    const ProbeResult result = probe_connectivity(*app);
    EXPECT_EQ(result.public_ok, c.expected.public_ok) << c.name;
    EXPECT_EQ(result.api_ok, c.expected.api_ok) << c.name;
    // has_internet_access probes again on its own and must agree with online() of the expected
    // result.
    EXPECT_EQ(has_internet_access(*app), c.expected.online()) << c.name;
  }
}

// Over https both probes trust the host's CA file in place of the system's authorities, and those are
// the ones the handle's TLS trust gives.
TEST(ProbeConnectivity, TrustsTheHostsCaFileOrElseTheHandlesTrust) {
  test::TempDir dir;
  test::TlsServer server(dir / "ca.pem");
  server.route("/generate_204", {204, {}, ""});
  server.route("/ping", {200, {}, "pong"});
  // Each case says whether the CA file is named, which trust the handle gives, and whether both
  // probes should then succeed.
  for (const auto& c : test::handle_trust_cases(dir / "ca.pem")) {
    SCOPED_TRACE(c.label);
    auto app = std::make_shared<test::FakeApp>();
    app->set_connectivity_url(server.url("/generate_204"));
    app->set_api_base_url(server.url(""));
    // The CA file is set only in cases that name it, so the others fall back to the handle's trust
    // alone.
    if (c.named) app->set_tls_ca_file(dir / "ca.pem");
    app->capabilities().tls_trust = c.trust;
    const ProbeResult result = probe_connectivity(*app);
    EXPECT_EQ(result.public_ok, c.trusted);
    EXPECT_EQ(result.api_ok, c.trusted);
  }
  // The counts cover every case, so exactly two trusted connections reached each route.
  EXPECT_EQ(server.requests("/generate_204"), 2);
  EXPECT_EQ(server.requests("/ping"), 2);
}

TEST(ProbeConnectivity, BothRefusedDoesNotWaitForTheTimeOut) {
  auto app = std::make_shared<test::FakeApp>();
  app->set_connectivity_url(test::refused_base_url() + "/generate_204");
  app->set_api_base_url(test::refused_base_url());
  // The 60 s time-out is set far above the 20 s bound, so the check passes only if a refused
  // connection fails at once instead of waiting out the time-out.
  app->timings_mut().connectivity_probe_timeout = Millis(60'000);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(has_internet_access(*app));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(ProbeConnectivity, BothSilentEndAtTheProbeTimeOutTogether) {
  ContentApiStandin server;
  // An empty path applies Silent to every route, so neither probe gets an answer.
  server.set_misbehaviour("", Misbehaviour::Silent);
  auto app = test::app_for(server);
  const Millis timeout(2'000);
  app->timings_mut().connectivity_probe_timeout = timeout;
  const auto started = std::chrono::steady_clock::now();
  auto online = std::async(std::launch::async, [app] { return has_internet_access(*app); });
  // Both requests are out before the first could have timed out: they run side by side.
  ASSERT_TRUE(test::eventually([&] { return server.requests().size() == 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, timeout);
  EXPECT_FALSE(online.get());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(server.request_count("/generate_204"), 1u);
  EXPECT_EQ(server.request_count("/ping"), 1u);
  EXPECT_GE(took, timeout);  // neither gave up early, and the answer waited for both
  // Probes run one after the other would take at least two time-outs, 4 s here, so this upper
  // bound also shows they run in parallel.
  EXPECT_LT(took, 2 * timeout);
}

TEST(ProbeConnectivity, AnAnswersHeadIsEnough) {
  // Heads that promise a body that never comes: each probe is decided by the head alone.
  ContentApiStandin server;
  server.set_answer("/generate_204", Answer{204, {}, {}});
  server.set_answer("/ping", Answer{503, {{"Content-Type", "text/plain"}}, "down for maintenance"});
  // HeadOnly sends each head but never the body it announces, including the "down for maintenance"
  // text.
  server.set_misbehaviour("", Misbehaviour::HeadOnly);
  auto app = test::app_for(server);
  app->set_connectivity_url(server.base_url() + "/generate_204");
  // With a 600 s time-out, only deciding on the head can finish within the 60 s wait below.
  app->timings_mut().connectivity_probe_timeout = Millis(600'000);
  auto result = std::async(std::launch::async, [app] { return probe_connectivity(*app); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a probe waited for a body";
  const ProbeResult probed = result.get();
  EXPECT_TRUE(probed.public_ok);
  EXPECT_TRUE(probed.api_ok);
  // The API side counts as ok on a 503 head. A single request shows the probe was not retried.
  EXPECT_EQ(server.request_count("/ping"), 1u);
}

TEST(ConnectivityMonitor, EmitsTheFirstResultAndEachChangeOnly) {
  ContentApiStandin api;
  auto app = std::make_shared<test::FakeApp>();
  app->set_api_base_url(api.base_url());
  // The public probe is refused throughout, so the API alone decides each status.
  app->set_connectivity_url(test::refused_base_url() + "/generate_204");
  app->timings_mut().connectivity_online_interval = Millis(30);
  app->timings_mut().connectivity_offline_interval = Millis(10);
  api.set_misbehaviour("/ping", Misbehaviour::Close);  // off: the API answers nothing

  const auto statuses = [&] { return test::payloads(*app, "internet_status"); };
  std::jthread monitor([app](std::stop_token stop) { connectivity_monitor(app, stop); });

  // Four offline probes followed by a single status show that repeated equal results are not
  // emitted again.
  ASSERT_TRUE(test::eventually([&] { return api.request_count("/ping") >= 4; }));
  EXPECT_EQ(statuses(), std::vector<nlohmann::json>{false});

  api.set_misbehaviour("/ping", Misbehaviour::None);  // on
  ASSERT_TRUE(test::eventually([&] { return statuses().size() == 2; }));
  const std::size_t probes_when_online = api.request_count("/ping");
  // Three more probes while online still leave exactly two statuses.
  ASSERT_TRUE(test::eventually([&] { return api.request_count("/ping") >= probes_when_online + 3; }));
  EXPECT_EQ(statuses(), (std::vector<nlohmann::json>{false, true}));

  api.set_misbehaviour("/ping", Misbehaviour::Close);  // off again
  ASSERT_TRUE(test::eventually([&] { return statuses().size() == 3; }));
  const std::size_t probes_when_offline = api.request_count("/ping");
  ASSERT_TRUE(test::eventually([&] { return api.request_count("/ping") >= probes_when_offline + 3; }));
  // The thread is stopped and joined before the final read, so no status can arrive after the
  // check.
  monitor.request_stop();
  monitor.join();
  EXPECT_EQ(statuses(), (std::vector<nlohmann::json>{false, true, false}));
}

TEST(ConnectivityMonitor, WaitsLongerWhenOnline) {
  ContentApiStandin api;
  auto app = test::app_for(api);
  app->set_connectivity_url(test::refused_base_url() + "/generate_204");
  // Online probes come after a pause far longer than the test; offline ones after a short one.
  app->timings_mut().connectivity_online_interval = Millis(600'000);
  // A monitor that waited the offline interval after an online result would send dozens of pings
  // in the 200 ms sleep.
  app->timings_mut().connectivity_offline_interval = Millis(5);

  std::jthread monitor([app](std::stop_token stop) { connectivity_monitor(app, stop); });
  ASSERT_TRUE(test::eventually([&] { return test::payloads(*app, "internet_status").size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(api.request_count("/ping"), 1u) << "an online result waits the online interval";
  // The jthread's destructor joins after the stop request.
  monitor.request_stop();
}

}  // namespace
}  // namespace ql

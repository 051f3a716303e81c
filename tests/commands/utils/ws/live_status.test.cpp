#include "commands/utils/ws/live_status.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/online/online_fixture.hpp"

namespace ql {
namespace {

using standin::ContentApiStandin;
using standin::SocketMode;
using json = nlohmann::json;

TEST(WebSocketUrl, FirstHttpBecomesWs) {
  struct Case {
    std::string base;
    std::string url;
  };
  const std::vector<Case> cases{
      {"https://api.example", "wss://api.example/socket"},
      {"http://127.0.0.1:4000", "ws://127.0.0.1:4000/socket"},
      {"https://http.example", "wss://http.example/socket"},
  };
  for (const auto& c : cases) EXPECT_EQ(websocket_url(c.base), c.url) << c.base;
}

// Default ports are 443 for wss and 80 for ws. The host header leaves out a default port, even an
// explicit one, and keeps IPv6 brackets. A missing path becomes "/", a query is kept and a
// fragment is dropped. Scheme and host are lowercased. A URL is refused for a non-ws scheme, an
// empty host, user info, a port that is not a number or is above 65535, an unclosed bracket, or no
// scheme at all.
TEST(ParseWebSocketUrl, TargetsAndRefusals) {
  struct Case {
    std::string url;
    std::optional<WebSocketTarget> target;
  };
  const std::vector<Case> cases{
      {"wss://api.example/socket", WebSocketTarget{true, "api.example", "443", "/socket", "api.example"}},
      {"ws://127.0.0.1:4000/socket", WebSocketTarget{false, "127.0.0.1", "4000", "/socket", "127.0.0.1:4000"}},
      {"ws://[::1]:81/s?x=1", WebSocketTarget{false, "::1", "81", "/s?x=1", "[::1]:81"}},
      {"wss://api.example:443", WebSocketTarget{true, "api.example", "443", "/", "api.example"}},
      {"https://api.example/socket", std::nullopt},
      {"ws:///socket", std::nullopt},
      {"ws://user@host/socket", std::nullopt},
      {"ws://host:80a/socket", std::nullopt},
      {"WSS://API.Example/socket#part", WebSocketTarget{true, "api.example", "443", "/socket", "api.example"}},
      {"ws://h?x=1", WebSocketTarget{false, "h", "80", "/?x=1", "h"}},
      {"ws://[::1]:80/", WebSocketTarget{false, "::1", "80", "/", "[::1]"}},
      {"ws://host:65536/socket", std::nullopt},
      {"ws://[::1/socket", std::nullopt},
      {"/socket", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto target = parse_websocket_url(c.url);
    // ASSERT stops the whole loop on the first case whose accept or refuse outcome is wrong.
    ASSERT_EQ(target.has_value(), c.target.has_value()) << c.url;
    if (!target) continue;
    EXPECT_EQ(target->tls, c.target->tls) << c.url;
    EXPECT_EQ(target->host, c.target->host) << c.url;
    EXPECT_EQ(target->port, c.target->port) << c.url;
    EXPECT_EQ(target->path, c.target->path) << c.url;
    EXPECT_EQ(target->host_header, c.target->host_header) << c.url;
  }
}

TEST(HelloMessage, CompactWithKeysInOrder) {
  // Keys come out sorted, env before type before version, with no spaces. The second call shows a
  // quote and a newline escaped and an empty version kept.
  EXPECT_EQ(build_hello_message({"stable", "1.2.0"}), R"({"env":"stable","type":"hello","version":"1.2.0"})");
  EXPECT_EQ(build_hello_message({"be\"ta\n", ""}), R"({"env":"be\"ta\n","type":"hello","version":""})");
}

// Each case starts the count at 99, so a push that must leave the count alone shows 99 afterwards.
TEST(HandleServerPush, ActsOnTheFourTypes) {
  struct Case {
    std::string name;
    json message;
    std::optional<std::string> event;  // nothing: ignored
    json payload;
    std::optional<std::uint64_t> count;  // the stored count, when the push sets it
  };
  const std::vector<Case> cases{
      {"count", json::parse(R"({"type":"playerCount","value":42})"), "player_count", 42, 42},
      {"count built as int", json{{"type", "playerCount"}, {"value", 7}}, "player_count", 7, 7},
      {"negative", json::parse(R"({"type":"playerCount","value":-5})"), "player_count", 0, 0},
      {"fraction", json::parse(R"({"type":"playerCount","value":3.5})"), "player_count", 0, 0},
      {"whole float", json::parse(R"({"type":"playerCount","value":4.0})"), "player_count", 0, 0},
      {"text", json::parse(R"({"type":"playerCount","value":"42"})"), "player_count", 0, 0},
      {"missing", json::parse(R"({"type":"playerCount"})"), "player_count", 0, 0},
      {"snake case type", json::parse(R"({"type":"player_count","value":42})"), std::nullopt, nullptr, std::nullopt},
      {"game update", json::parse(R"({"type":"new_version_available","value":{"type":"full","mode":"soft"}})"),
       "game_update_available", json::parse(R"({"type":"full","mode":"soft"})"), std::nullopt},
      {"content", json::parse(R"({"type":"content_updated","value":["news"]})"), "content_updated",
       json::parse(R"(["news"])"), std::nullopt},
      {"content without value", json::parse(R"({"type":"content_updated"})"), "content_updated", nullptr, std::nullopt},
      {"launcher", json::parse(R"({"type":"launcher_update_available","value":"2.0"})"), "launcher_update_available",
       "2.0", std::nullopt},
      {"own name of the game event", json::parse(R"({"type":"game_update_available","value":1})"), std::nullopt,
       nullptr, std::nullopt},
      {"type not text", json::parse(R"({"type":5,"value":1})"), std::nullopt, nullptr, std::nullopt},
      {"no type", json::parse(R"({"value":1})"), std::nullopt, nullptr, std::nullopt},
      {"not an object", json::parse(R"(["playerCount",42])"), std::nullopt, nullptr, std::nullopt},
      {"case matters", json::parse(R"({"type":"PlayerCount","value":42})"), std::nullopt, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    test::FakeApp app;
    std::atomic<std::uint64_t> count{99};
    handle_server_push(app, c.message, count);
    const auto events = app.events();
    if (!c.event) {
      EXPECT_TRUE(events.empty()) << c.name;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].name, *c.event) << c.name;
      EXPECT_EQ(events[0].payload, c.payload) << c.name;
    }
    EXPECT_EQ(count.load(), c.count.value_or(99)) << c.name;
  }
}

class LiveStatusTest : public ::testing::Test {
 protected:
  // Short back-offs keep the reconnect tests fast. The 20 ms ping interval keeps pings and pongs
  // flowing during every test.
  void SetUp() override {
    Timings& t = app->timings_mut();
    t.ws_connect_timeout = Millis(5'000);
    // Pings and pongs flow, but a busy machine never trips the silence limit: only the tests about
    // silence shorten it.
    t.ws_ping_interval = Millis(20);
    t.ws_silence_limit = Millis(5'000);
    t.ws_initial_backoff = Millis(10);
    t.ws_backoff_cap = Millis(300);
  }

  // Each start assigns a new jthread to client. A client still running is stopped and joined by
  // that assignment.
  void start() {
    client = std::jthread([this](std::stop_token stop) {
      LiveStatusOptions options;
      options.presence = &presence;
      options.count = &count;
      options.stop = stop;
      options.log = [this](std::string_view line) {
        std::lock_guard lock(mutex);
        logs.emplace_back(line);
        // Only the silence line throws, so the connection can log other lines before it.
        if (log_throws && line.starts_with("[WS] No traffic")) throw std::runtime_error("log failed");
      };
      // Records every back-off delay just before the client waits it, in order, so tests can
      // compare the whole sequence.
      options.before_wait = [this](Millis delay) {
        std::lock_guard lock(mutex);
        waits.push_back(delay);
      };
      options.lookup = lookup;
      run_live_status(app, options);
    });
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(mutex);
    return logs;
  }
  std::vector<Millis> wait_list() {
    std::lock_guard lock(mutex);
    return waits;
  }
  std::size_t events_named(const std::string& name) { return test::payloads(*app, name).size(); }
  json last(const std::string& name) { return test::payloads(*app, name).back(); }
  bool has_log(const std::string& line) {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  ContentApiStandin server;
  std::shared_ptr<test::FakeApp> app = test::app_for(server);
  PresenceState presence;
  std::atomic<std::uint64_t> count{0};
  std::mutex mutex;
  std::vector<std::string> logs;
  std::vector<Millis> waits;
  bool log_throws = false;  // set before start()
  NameLookup lookup;        // set before start(); the system's when empty
  std::jthread client;      // last: stopped and joined before everything above goes
};

TEST_F(LiveStatusTest, HelloFollowsEveryPresenceStore) {
  app->timings_mut().ws_ping_interval = Millis(60'000);  // no pings in the way
  app->timings_mut().ws_silence_limit = Millis(180'000);
  start();
  // Waiting for api_connected first makes every store below happen on an open connection.
  ASSERT_TRUE(test::eventually([&] { return events_named("api_connected") == 1; }));

  presence.store({"beta", "1.3.0"});
  // Each text is awaited before the next store. Even a store equal to the last one sends a fresh
  // hello.
  ASSERT_TRUE(server.wait_for_texts(1, std::chrono::seconds(10)));
  presence.store({"beta", "1.3.0"});
  ASSERT_TRUE(server.wait_for_texts(2, std::chrono::seconds(10)));
  presence.store({"stable", ""});
  ASSERT_TRUE(server.wait_for_texts(3, std::chrono::seconds(10)));
  EXPECT_EQ(server.received_texts(), (std::vector<std::string>{
                                         R"({"env":"beta","type":"hello","version":"1.3.0"})",
                                         R"({"env":"beta","type":"hello","version":"1.3.0"})",
                                         R"({"env":"stable","type":"hello","version":""})",
                                     }));
}

TEST_F(LiveStatusTest, PresenceSetWhileDisconnectedIsAnnouncedAtEachConnect) {
  presence.store({"stable", "1.2.0"});
  start();
  ASSERT_TRUE(server.wait_for_texts(1, std::chrono::seconds(10)));
  // After the drop, the client reconnects and sends the presence stored before start again, with
  // no new store.
  server.drop_sockets();
  ASSERT_TRUE(server.wait_for_texts(2, std::chrono::seconds(10)));
  EXPECT_EQ(server.connections(), 2u);
  for (const auto& text : server.received_texts())
    EXPECT_EQ(text, R"({"env":"stable","type":"hello","version":"1.2.0"})");
}

TEST_F(LiveStatusTest, PushesBecomeEventsAndOtherFramesAreTraffic) {
  start();
  ASSERT_TRUE(server.wait_for_connections(1, std::chrono::seconds(10)));
  ASSERT_TRUE(test::eventually([&] { return events_named("api_connected") == 1; }));

  struct Case {
    std::string frame;
    std::uint64_t count;
  };
  // Each frame replaces the count. Every malformed count shows up as 0, both in the event and in
  // the stored count.
  const std::vector<Case> cases{
      {R"({"type":"playerCount","value":42})", 42},  {R"({"type":"playerCount","value":-5})", 0},
      {R"({"type":"playerCount","value":12})", 12},  {R"({"type":"playerCount","value":3.5})", 0},
      {R"({"type":"playerCount","value":"42"})", 0}, {R"({"type":"playerCount"})", 0},
      {R"({"type":"playerCount","value":42})", 42},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    server.push_text(cases[i].frame);
    // The i-th frame must raise the i-th player_count event, so one missing event fails at that
    // frame.
    ASSERT_TRUE(test::eventually([&] { return events_named("player_count") == i + 1; }))
        << cases[i].frame << "; log: " << ::testing::PrintToString(log_lines());
    EXPECT_EQ(last("player_count"), cases[i].count) << cases[i].frame;
    EXPECT_EQ(count.load(), cases[i].count) << cases[i].frame;
  }

  // Ignored frames, then a marker push: once the marker's event is in, the ignored ones were handled.
  server.push_text("not json");
  // A binary frame is ignored even when it holds a valid count push.
  server.push_binary(R"({"type":"playerCount","value":1})");
  server.ping_clients();
  // The push helper sends the snake-case type, which handle_server_push ignores, so no
  // player_count event follows.
  server.push("player_count", 7);
  server.push("new_version_available", json{{"type", "full"}, {"mode", "hard"}});
  server.push("launcher_update_available", "0.8.0");
  server.push_text(R"({"type":"content_updated"})");
  ASSERT_TRUE(test::eventually([&] { return events_named("content_updated") == 1; }));
  EXPECT_EQ(last("content_updated"), nullptr);
  EXPECT_EQ(last("game_update_available"), (json{{"type", "full"}, {"mode", "hard"}}));
  EXPECT_EQ(last("launcher_update_available"), "0.8.0");
  // The count of player_count events and the stored 42 from the last case show that no ignored
  // frame reached them.
  EXPECT_EQ(events_named("player_count"), cases.size());
  EXPECT_EQ(count.load(), 42u);
  // Neither the ignored frames nor the ping ended the connection.
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(LiveStatusTest, ServerCloseZeroesTheCountAndReconnects) {
  start();
  ASSERT_TRUE(server.wait_for_connections(1, std::chrono::seconds(10)));
  server.push("playerCount", 42);
  ASSERT_TRUE(test::eventually([&] { return count.load() == 42; }));

  // A server close zeroes the count through a player_count 0 event before the client reconnects.
  server.close_sockets();
  ASSERT_TRUE(test::eventually([&] { return events_named("player_count") == 2; }));
  EXPECT_EQ(last("player_count"), 0);
  EXPECT_EQ(count.load(), 0u);
  ASSERT_TRUE(test::eventually([&] { return events_named("api_connected") == 2; }));
  ASSERT_FALSE(wait_list().empty());
  EXPECT_EQ(wait_list().front(), Millis(10)) << "a connection that ended waits the initial back-off";
  EXPECT_TRUE(log_lines().empty()) << "a closed connection logs nothing";
}

// A connection the server ends: the back-off starts again only when the connection had lived.
TEST_F(LiveStatusTest, OnlyAConnectionThatLivedStartsTheBackOffAgain) {
  struct Row {
    const char* what;
    Millis stable_after;
    Millis open_for;  // how long the server keeps each connection before it ends it
    std::vector<Millis> waits;
  };
  // With stable_after out of reach, each quick close doubles the wait. A connection that lives 150
  // ms, past the 50 ms stable_after, starts the back-off again at 10 ms each time.
  const Row rows[] = {
      {"ended at once", Millis(60'000), Millis(0), {Millis(10), Millis(20), Millis(40), Millis(80)}},
      {"ended after it lived", Millis(50), Millis(150), {Millis(10), Millis(10), Millis(10), Millis(10)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ContentApiStandin own_server;
    app->set_api_base_url(own_server.base_url());
    app->timings_mut().ws_stable_after = row.stable_after;
    {
      std::lock_guard lock(mutex);
      waits.clear();
    }
    start();
    for (std::size_t n = 1; n <= row.waits.size(); ++n) {
      ASSERT_TRUE(own_server.wait_for_connections(n, std::chrono::seconds(10))) << "waited 10 s for connection " << n;
      std::this_thread::sleep_for(row.open_for);
      own_server.close_sockets();
    }
    ASSERT_TRUE(test::eventually([&] { return wait_list().size() >= row.waits.size(); }))
        << "waited 10 s for " << row.waits.size() << " back-offs";
    // The client is joined before the next row reuses the fixture's waits and the client slot.
    client.request_stop();
    client.join();
    const auto seen = wait_list();
    // Only the first waits are compared, since more may be recorded before the stop lands.
    EXPECT_EQ(std::vector<Millis>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(row.waits.size())),
              row.waits);
  }
}

TEST_F(LiveStatusTest, PongsKeepAQuietConnectionAlive) {
  // The silence limit is 200 ms, and pings go every 20 ms.
  app->timings_mut().ws_silence_limit = Millis(200);
  start();
  ASSERT_TRUE(server.wait_for_connections(1, std::chrono::seconds(10)));
  // Twenty-five pings span more than twice the silence limit; each pong counts as traffic.
  ASSERT_TRUE(server.wait_for_pings(25, std::chrono::seconds(10)));
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(events_named("player_count"), 0u);
  EXPECT_FALSE(has_log("[WS] No traffic for 60s, reconnecting"));
}

TEST_F(LiveStatusTest, SilentPeerIsDroppedWhenAPingFallsDue) {
  // The Silent socket mode never answers pings, so no traffic comes in after the connect.
  app->timings_mut().ws_silence_limit = Millis(60);
  server.set_socket_mode(SocketMode::Silent);
  start();
  // The client drops the connection once 60 ms of silence has passed at a due ping, then emits a
  // zero count and reconnects.
  ASSERT_TRUE(test::eventually([&] { return has_log("[WS] No traffic for 60s, reconnecting"); }));
  ASSERT_TRUE(test::eventually([&] { return events_named("player_count") >= 1; }));
  EXPECT_EQ(test::payloads(*app, "player_count").front(), 0);
  ASSERT_TRUE(server.wait_for_connections(2, std::chrono::seconds(10)));
}

TEST_F(LiveStatusTest, AThrowingHandlerStillEndsTheConnection) {
  // The silence handler's log line throws: the connection must still end as every other one does.
  app->timings_mut().ws_silence_limit = Millis(60);
  server.set_socket_mode(SocketMode::Silent);
  log_throws = true;
  // The preset count makes the zeroing at the end of the connection visible.
  count.store(42);  // as if a push had come on this connection
  start();
  ASSERT_TRUE(test::eventually([&] { return events_named("player_count") >= 1; }))
      << ::testing::PrintToString(log_lines());
  EXPECT_EQ(test::payloads(*app, "player_count").front(), 0);
  EXPECT_EQ(count.load(), 0u);
  ASSERT_TRUE(server.wait_for_connections(2, std::chrono::seconds(10)));
  // Only silence lines are logged, so the throw did not turn into some other logged failure.
  for (const auto& line : log_lines()) EXPECT_TRUE(line.starts_with("[WS] No traffic")) << line;
  client.request_stop();
  client.join();
}

TEST_F(LiveStatusTest, BackOffDoublesUpToTheCapWhileUnreachable) {
  app->set_api_base_url(test::refused_base_url());
  start();
  // The connection is refused every time, so each failed connect adds a wait.
  ASSERT_TRUE(test::eventually([&] { return wait_list().size() >= 7; }));
  client.request_stop();
  client.join();
  const auto waits_seen = wait_list();
  // The waits double from 10 ms and stop at the 300 ms cap, because 160 doubled would pass it.
  const std::vector<Millis> expected{Millis(10),  Millis(20),  Millis(40), Millis(80),
                                     Millis(160), Millis(300), Millis(300)};
  EXPECT_EQ(std::vector<Millis>(waits_seen.begin(), waits_seen.begin() + 7), expected);
  const auto lines = log_lines();
  EXPECT_GE(lines.size(), 7u);
  // Each failed connect logs a line with this prefix and nothing else.
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with("[WS] Connection failed: ")) << line;
  EXPECT_TRUE(app->events().empty()) << "failed connects raise no event";
}

TEST_F(LiveStatusTest, HandshakeThatNeverCompletesTimesOut) {
  server.set_socket_mode(SocketMode::NoHandshake);
  app->timings_mut().ws_connect_timeout = Millis(150);
  start();
  // Two time-outs show that the client also retries after a handshake that never completes.
  ASSERT_TRUE(test::eventually([&] { return log_lines().size() >= 2; }));
  for (const auto& line : log_lines()) EXPECT_EQ(line, "[WS] Connection timed out");
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(count.load(), 0u);
}

TEST_F(LiveStatusTest, ConnectTimeOutBoundsANameLookupThatHangs) {
  // A resolver that answers only when the test ends: the attempt must give up at its time-out. The
  // lookups outlive their attempts, so what they wait on is shared with them.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> lookups{0};
  };
  auto gate = std::make_shared<Gate>();
  // Each lookup adds to the count and then blocks until the gate opens, so any attempt that ends
  // must end through the connect time-out.
  lookup = [gate](const std::string&, const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    ++gate->lookups;
    std::unique_lock lock(gate->mutex);
    gate->opened.wait(lock, [&] { return gate->open; });
    return std::unexpected(std::string("released"));
  };
  app->timings_mut().ws_connect_timeout = Millis(100);
  start();
  // Two logged time-outs show that the attempts did not wait for the blocked lookup.
  ASSERT_TRUE(test::eventually([&] { return log_lines().size() >= 2; })) << "the attempts hang with the lookup";
  client.request_stop();
  client.join();
  for (const auto& line : log_lines()) EXPECT_EQ(line, "[WS] Connection timed out");
  EXPECT_GE(gate->lookups.load(), 2) << "each attempt looks the name up again";
  EXPECT_EQ(server.connections(), 0u);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
}

TEST_F(LiveStatusTest, AnAddressFromTheLookupIsConnectedTo) {
  std::atomic<int> lookups{0};
  // The host comes from the API base URL. A list that starts with something that is not an address
  // must still end in a connection to 127.0.0.1.
  lookup = [&](const std::string& host, const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    ++lookups;
    if (host != "127.0.0.1") return std::unexpected(std::string("unexpected host ") + host);
    return std::vector<std::string>{"not an address", "127.0.0.1"};
  };
  start();
  ASSERT_TRUE(server.wait_for_connections(1, std::chrono::seconds(10)));
  EXPECT_GE(lookups.load(), 1);
}

TEST_F(LiveStatusTest, ALookupFailureIsAConnectionFailure) {
  // The lookup's error text becomes the suffix of the failure line.
  lookup = [](const std::string&, const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    return std::unexpected(std::string("Host not found (authoritative)"));
  };
  start();
  ASSERT_TRUE(test::eventually([&] { return !log_lines().empty(); }));
  EXPECT_EQ(log_lines().front(), "[WS] Connection failed: Host not found (authoritative)");
}

TEST_F(LiveStatusTest, OversizedFrameEndsTheConnection) {
  start();
  ASSERT_TRUE(server.wait_for_connections(1, std::chrono::seconds(10)));
  // A frame of about 1 MiB must end the connection before it is handled, so no content_updated
  // event comes. The player count is zeroed, and the client reconnects.
  server.push_text(R"({"type":"content_updated","value":")" + std::string(1024 * 1024, 'x') + R"("})");
  ASSERT_TRUE(test::eventually([&] { return events_named("player_count") == 1; }));
  EXPECT_EQ(last("player_count"), 0);
  EXPECT_EQ(events_named("content_updated"), 0u);
  ASSERT_TRUE(server.wait_for_connections(2, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace ql

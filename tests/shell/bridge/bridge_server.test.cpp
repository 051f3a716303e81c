// The test bridge's loopback server in process: which requests it refuses, how it serves the page,
// the command socket's calls, replies and events, over a router whose one own command echoes, and the
// bounds it holds a client to.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch.hpp"
#include "tests/shell/bridge/bridge_fixture.hpp"

namespace ql::bridge {
namespace {

TEST_F(BridgeServerTest, TheSocketOpensOnlyForThePageWithItsToken) {
  const std::string good = "/ipc?token=" + kToken;
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"the page origin with its token", good, {}, 101},
      {"the token percent-encoded", "/ipc?token=%61" + kToken.substr(1), {}, 101},
      {"no token", "/ipc", {}, 403},
      {"an empty token", "/ipc?token=", {}, 403},
      {"a wrong token", "/ipc?token=" + std::string(64, 'b'), {}, 403},
      {"a token prefix", "/ipc?token=" + kToken.substr(1), {}, 403},
      {"the token under another name", "/ipc?tokens=" + kToken, {}, 403},
      {"a foreign Origin", good, {{"Origin", "http://evil.example"}}, 403},
      {"the right host under another name", good, {{"Origin", "http://localhost:" + std::to_string(port_)}}, 403},
      {"no Origin", good, {{"Origin", ""}}, 403},
      {"a foreign Host", good, {{"Host", "evil.example:" + std::to_string(port_)}}, 403},
      {"localhost as Host", good, {{"Host", "localhost:" + std::to_string(port_)}}, 403},
      {"another port as Host", good, {{"Host", "127.0.0.1:" + std::to_string(port_ + 1)}}, 403},
      {"no Host", good, {{"Host", ""}}, 403},
      {"a path below /ipc", "/ipc/?token=" + kToken, {}, 403},
      {"a path beginning with /ipc", "/ipcx?token=" + kToken, {}, 403},
      {"a parameter of /ipc", "/ipc;x?token=" + kToken, {}, 403},
      {"an absolute target", "http://" + own_host() + good, {}, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(handshake(c.target, c.headers), c.status) << c.name;
}

TEST_F(BridgeServerTest, ARefusalSaysWhy) {
  const auto wrong_host = exchange(http::verb::get, "/", {{"Host", "evil.example"}});
  EXPECT_EQ(wrong_host.result_int(), 403u);
  EXPECT_EQ(wrong_host.body(), "wrong Host");
  const auto no_token = exchange(http::verb::get, "/ipc", {{"Origin", own_origin()}});
  EXPECT_EQ(no_token.result_int(), 403u);
  EXPECT_EQ(no_token.body(), "wrong or missing token");
}

TEST_F(BridgeServerTest, ThePageIsServedByGetAndHeadOnly) {
  const auto page = exchange(http::verb::get, "/?token=" + kToken);
  ASSERT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page[http::field::cache_control], "no-store");
  EXPECT_EQ(page[http::field::server], "quillomarch-bridge");
  EXPECT_EQ(page[http::field::access_control_allow_origin], own_origin());
  EXPECT_NE(page.body().find("<html"), std::string::npos);

  const auto head = exchange(http::verb::head, "/");
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head[http::field::content_length], std::to_string(page.body().size()));
  EXPECT_TRUE(head.body().empty());

  EXPECT_EQ(exchange(http::verb::post, "/").result_int(), 405u);
  // The command path with everything right but the upgrade.
  const auto plain = exchange(http::verb::get, "/ipc?token=" + kToken, {{"Origin", own_origin()}});
  EXPECT_EQ(plain.result_int(), 400u);
  EXPECT_EQ(plain.body(), "WebSocket only");
}

TEST_F(BridgeServerTest, CallsAreAnsweredOnTheSocketTheyCameOn) {
  auto socket = open_socket();
  send(*socket, R"({"id": 1, "cmd": "echo", "args": {"text": "hello"}})");
  EXPECT_EQ(next_frame(*socket), shell::reply_frame(1, true, json{{"text", "hello"}}));
  send(*socket, R"({"id": 2, "cmd": "nope"})");
  EXPECT_EQ(next_frame(*socket), shell::reply_frame(2, false, "Command nope not found"));
  // A frame whose id could be read is answered with its fault; one without is dropped, as is binary.
  send(*socket, R"({"id": 3})");
  const json fault = next_frame(*socket);
  EXPECT_EQ(fault.value("id", json()), 3);
  EXPECT_EQ(fault.value("ok", json()), false);
  send(*socket, "not json");
  socket->binary(true);
  send(*socket, R"({"id": 4, "cmd": "echo"})");
  socket->text(true);
  send(*socket, R"({"id": 5, "cmd": "echo", "args": {}})");
  EXPECT_EQ(next_frame(*socket), shell::reply_frame(5, true, json::object()));
}

TEST_F(BridgeServerTest, EventsReachThePageForTheNamesItListensTo) {
  auto socket = open_socket();
  send(*socket, R"({"id": 1, "cmd": "plugin:event|listen", "args": {"event": "player_count"}})");
  const json listening = next_frame(*socket);
  ASSERT_EQ(listening.value("ok", json()), true) << listening;
  host_->emit("unheard", 1);
  host_->emit("player_count", 42);
  EXPECT_EQ(next_frame(*socket), shell::event_frame("player_count", 42));
  // A burst from another thread arrives whole and in order, one frame after the other.
  std::thread([this] {
    for (int i = 0; i < 300; ++i) host_->emit("player_count", std::string(i * 50, 'x'));
  }).join();
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(next_frame(*socket), shell::event_frame("player_count", std::string(i * 50, 'x')));
}

TEST_F(BridgeServerTest, ThePageGoingAwayTakesItsListeners) {
  {
    auto socket = open_socket();
    send(*socket, R"({"id": 1, "cmd": "plugin:event|listen", "args": {"event": "player_count"}})");
    ASSERT_EQ(next_frame(*socket).value("ok", json()), true);
    ASSERT_TRUE(host_->listeners().has_listener("player_count"));
    socket->close(websocket::close_code::normal);
  }
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (host_->listeners().has_listener("player_count") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(host_->listeners().has_listener("player_count"));
  // The server still takes the next page.
  auto again = open_socket();
  send(*again, R"({"id": 9, "cmd": "echo", "args": {"n": 1}})");
  EXPECT_EQ(next_frame(*again), shell::reply_frame(9, true, json{{"n", 1}}));
}

// A client's frame as a browser sends it: final, text, masked.
std::string masked_text_frame(const std::string& payload) {
  std::string frame = "\x81";
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// The server's whole text frames after the handshake's answer in `received`.
std::vector<std::string> server_frames(const std::string& received) {
  std::vector<std::string> frames;
  const std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos) return frames;
  std::string_view rest = std::string_view(received).substr(head_end + 4);
  while (rest.size() >= 2) {
    std::size_t length = static_cast<unsigned char>(rest[1]) & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
      if (rest.size() < 4) break;
      length = static_cast<unsigned char>(rest[2]) << 8 | static_cast<unsigned char>(rest[3]);
      header = 4;
    }
    if (rest.size() < header + length) break;
    frames.emplace_back(rest.substr(header, length));
    rest.remove_prefix(header + length);
  }
  return frames;
}

TEST_F(BridgeServerTest, FramesSentWithTheUpgradeAreAnswered) {
  const std::string upgrade = "GET /ipc?token=" + kToken + " HTTP/1.1\r\nHost: " + own_host() +
                              "\r\nOrigin: " + own_origin() +
                              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  const std::string first = masked_text_frame(R"({"id": 1, "cmd": "echo", "args": {"n": 1}})");
  const std::string second = masked_text_frame(R"({"id": 2, "cmd": "echo", "args": {"n": 2}})");
  struct Case {
    const char* name;
    std::string written;  // in one write
    std::size_t frames;
  };
  const Case cases[] = {
      {"one frame", upgrade + first, 1},
      {"two frames", upgrade + first + second, 2},
  };
  for (const auto& c : cases) {
    auto stream = connect();
    asio::write(stream, asio::buffer(c.written));
    const auto [received, end] =
        read_until(stream, [&](const std::string& r) { return server_frames(r).size() >= c.frames; });
    ASSERT_TRUE(received.starts_with("HTTP/1.1 101")) << c.name << ": " << received;
    const auto frames = server_frames(received);
    ASSERT_EQ(frames.size(), c.frames) << c.name << ": " << end.message();
    // The echo answers from its own threads: the replies may come in either order.
    std::vector<json> replies;
    for (const auto& frame : frames) replies.push_back(json::parse(frame));
    for (std::size_t i = 1; i <= c.frames; ++i) {
      const json expected = shell::reply_frame(i, true, json{{"n", i}});
      EXPECT_NE(std::find(replies.begin(), replies.end(), expected), replies.end()) << c.name << ": " << expected;
    }
  }
}

TEST_F(BridgeServerTest, AnUnknownCommandsAnswerShowsOnlyTheStartOfItsName) {
  auto socket = open_socket();
  send(*socket, json{{"id", 1}, {"cmd", std::string(120 * 1024, 'n')}}.dump());
  EXPECT_EQ(next_frame(*socket),
            shell::reply_frame(1, false, "Command " + std::string(kShownNameLimit, 'n') + "\xE2\x80\xA6 not found"));
}

// Bounds small enough for a test to reach at once.
template <ServerLimits (*Limits)()>
class LimitedBridgeTest : public BridgeServerTest {
 protected:
  LimitedBridgeTest() : BridgeServerTest(Limits()) {}
};

ServerLimits short_timeouts() {
  ServerLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(300);
  limits.head_timeout = std::chrono::milliseconds(300);
  limits.body_timeout = std::chrono::milliseconds(1'000);
  return limits;
}
ServerLimits four_sessions() {
  ServerLimits limits;
  limits.max_sessions = 4;
  return limits;
}
ServerLimits small_outbox() {
  ServerLimits limits;
  limits.outbox_limit = 64 * 1024;
  return limits;
}
// Only the idle time is short: a head that has begun has longer than the client waits.
ServerLimits short_idle() {
  ServerLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(300);
  limits.head_timeout = 2 * kWait;
  return limits;
}
using BridgeTimeoutTest = LimitedBridgeTest<short_timeouts>;
using BridgeIdleTest = LimitedBridgeTest<short_idle>;
// Four sessions, and the heads the server has read, counted.
struct WithHeadCount {
  std::shared_ptr<std::atomic<int>> heads = std::make_shared<std::atomic<int>>(0);

  ServerLimits limits() const {
    ServerLimits limits = four_sessions();
    limits.head_read = [heads = heads] { ++*heads; };
    return limits;
  }
};
class BridgeSessionCapTest : protected WithHeadCount, public BridgeServerTest {
 protected:
  BridgeSessionCapTest() : BridgeServerTest(limits()) {}
};
using BridgeOutboxTest = LimitedBridgeTest<small_outbox>;

TEST_F(BridgeTimeoutTest, AConnectionThatStallsIsClosed) {
  const std::string head = "GET / HTTP/1.1\r\nHost: " + own_host() + "\r\n";
  struct Case {
    const char* name;
    std::string sent;
    bool answered;
  };
  const Case cases[] = {
      {"nothing sent", "", false},
      {"half a head", head, false},
      {"a body that never comes", head + "Content-Length: 10\r\n\r\n", false},
      {"no next request after an answer", head + "\r\n", true},
  };
  for (const auto& c : cases) {
    auto stream = connect();
    if (!c.sent.empty()) asio::write(stream, asio::buffer(c.sent));
    const auto [received, end] = read_to_end(stream);
    EXPECT_TRUE(closed_by_server(end)) << c.name << ": " << end.message();
    EXPECT_EQ(received.starts_with("HTTP/1.1 200"), c.answered) << c.name << ": " << received.substr(0, 40);
  }
}

TEST_F(BridgeIdleTest, AConnectionThatSendsNothingIsClosedAfterTheIdleTime) {
  const std::string request = "GET / HTTP/1.1\r\nHost: " + own_host() + "\r\n\r\n";
  struct Case {
    const char* name;
    int requests;  // answered on the connection before it falls idle
  };
  const Case cases[] = {
      {"a fresh connection", 0},
      {"kept alive after one answer", 1},
      {"kept alive after two answers", 2},
  };
  for (const auto& c : cases) {
    auto stream = connect();
    for (int i = 0; i < c.requests; ++i) asio::write(stream, asio::buffer(request));
    const auto [received, end] = read_to_end(stream);
    EXPECT_TRUE(closed_by_server(end)) << c.name << ": " << end.message();
    std::size_t answers = 0;
    for (std::size_t at = received.find("HTTP/1.1 200"); at != std::string::npos;
         at = received.find("HTTP/1.1 200", at + 1))
      ++answers;
    EXPECT_EQ(answers, static_cast<std::size_t>(c.requests)) << c.name;
  }
}

TEST_F(BridgeIdleTest, AHeadBegunInTimeHasTheHeadsTimeForTheRest) {
  auto stream = connect();
  asio::write(stream, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  // Well past the idle time; the connection is in the middle of a head meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  asio::write(stream, asio::buffer("Host: " + own_host() + "\r\nConnection: close\r\n\r\n"));
  const auto [received, end] = read_to_end(stream);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200")) << received.substr(0, 40) << end.message();
}

TEST_F(BridgeSessionCapTest, ANewConnectionPastTheCapTakesTheLongestIdlePlace) {
  auto page = open_socket();
  std::vector<beast::tcp_stream> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect());
  // The cap is reached: a request for the page is still answered, and the first idle connection made room.
  EXPECT_EQ(exchange(http::verb::get, "/").result_int(), 200u);
  const auto [received, end] = read_to_end(idle[0]);
  EXPECT_TRUE(closed_by_server(end)) << end.message();
  EXPECT_TRUE(received.empty());
  // The page's socket is no HTTP session: its calls are answered all along.
  send(*page, R"({"id": 1, "cmd": "echo", "args": {"n": 1}})");
  EXPECT_EQ(next_frame(*page), shell::reply_frame(1, true, json{{"n", 1}}));
}

TEST_F(BridgeSessionCapTest, ANewConnectionIsClosedWhileEverySessionIsMidExchange) {
  auto page = open_socket();
  const int page_heads = heads->load();  // the socket's upgrade is in: its head was read
  const std::string head = "GET / HTTP/1.1\r\nHost: " + own_host() + "\r\nContent-Length: 3\r\n\r\n";
  std::vector<beast::tcp_stream> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(connect());
    asio::write(busy.back(), asio::buffer(head));
  }
  // Every session has its head in and waits for its body (the sockets' bytes reach the server in no
  // set order).
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (heads->load() < page_heads + 4 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(heads->load(), page_heads + 4) << "waited " << kWait.count() << " s for the server to read the four heads";
  // The page's socket is no HTTP session: its calls are answered all along.
  send(*page, R"({"id": 1, "cmd": "echo", "args": {}})");
  ASSERT_EQ(next_frame(*page), shell::reply_frame(1, true, json::object()));

  auto refused = connect();
  const auto [received, end] = read_to_end(refused);
  EXPECT_TRUE(closed_by_server(end)) << end.message();
  EXPECT_TRUE(received.empty());
  // The sessions it found go on: each is answered once its body is in.
  for (auto& stream : busy) {
    asio::write(stream, asio::buffer(std::string("abc")));
    const auto [answer, ended] =
        read_until(stream, [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; });
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 40) << ended.message();
  }
}

TEST_F(BridgeOutboxTest, APageThatSendsButNeverReadsLosesItsSocket) {
  // A small receive window: the answers pile up in the bridge rather than in the kernel's buffers.
  beast::tcp_stream stream(client_);
  stream.socket().open(tcp::v4());
  stream.socket().set_option(asio::socket_base::receive_buffer_size(4096));
  stream.connect(endpoint());
  auto socket = open_socket_on(std::move(stream));
  const std::string call = R"({"id": 1, "cmd": "echo", "args": {"pad": ")" + std::string(8 * 1024, 'p') + R"("}})";
  // 16 MiB of answers: far past the bound and whatever the kernel holds.
  constexpr int kCalls = 2048;
  beast::error_code ec;
  int sent = 0;
  while (sent < kCalls) {
    ec = write_frame(*socket, call);
    if (ec) break;
    ++sent;
  }
  // The answers that left before the bridge closed the socket, then its end.
  int answered = 0;
  while (answered < sent && !ec) {
    beast::flat_buffer buffer;
    ec = read_frame(*socket, buffer);
    if (!ec) ++answered;
  }
  EXPECT_TRUE(ec) << "every answer came: the bridge kept them all";
  EXPECT_NE(ec, beast::error::timeout) << "the bridge neither answered nor closed the socket";
  EXPECT_LT(answered, sent);
  // The bridge goes on serving a page that reads.
  auto again = open_socket();
  send(*again, R"({"id": 2, "cmd": "echo", "args": {}})");
  EXPECT_EQ(next_frame(*again), shell::reply_frame(2, true, json::object()));
}

}  // namespace
}  // namespace ql::bridge

// The test bridge's loopback server in process: which requests it refuses, how it serves the page,
// and the command socket's calls, replies and events, over a router whose one own command echoes.
#include "shell/bridge/bridge_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "shell/plugins.hpp"

namespace ql::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr auto kWait = std::chrono::seconds(20);
const std::string kToken(64, 'a');

class BridgeServerTest : public ::testing::Test {
 protected:
  BridgeServerTest() : loop_(std::make_shared<AsioEventLoop>()), permissions_(shell::page_permissions()) {
    shell::HeadlessOptions options;
    options.loop = loop_;
    host_ = std::make_shared<shell::HeadlessHost>(std::move(options));
    ServedSite site;
    site.token = kToken;
    site.assets = &shell::embedded_assets();
    site.host = host_;
    site.router = std::make_shared<const shell::Router>(permissions_, shell::launcher_plugins(), [](Request& request) {
      if (request.name != "echo") return false;
      // Answers from another thread, as async commands do.
      std::thread([request = std::move(request)]() mutable { request.resolver.resolve(request.args); }).detach();
      return true;
    });
    auto server = serve_bridge(*loop_, 0, std::move(site));
    if (!server) throw std::runtime_error(server.error());
    server_ = *server;
    port_ = server_->port();
    thread_ = std::thread([this] { loop_->run(); });
  }

  ~BridgeServerTest() override {
    loop_->stop();
    thread_.join();
    server_.reset();
  }

  std::string own_host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string own_origin() const { return "http://" + own_host(); }

  beast::tcp_stream connect() {
    beast::tcp_stream stream(client_);
    stream.expires_after(kWait);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    return stream;
  }

  // One request on its own connection; the headers given replace the defaults, an empty value drops one.
  http::response<http::string_body> exchange(http::verb method, const std::string& target,
                                             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto stream = connect();
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, own_host());
    for (const auto& [name, value] : headers) {
      if (value.empty()) {
        request.erase(name);
      } else {
        request.set(name, value);
      }
    }
    if (method == http::verb::post) request.body() = "x";
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(method == http::verb::head);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  // The status a WebSocket handshake gets (101 when it upgrades).
  unsigned handshake(const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
    std::vector<std::pair<std::string, std::string>> all = {{"Connection", "Upgrade"},
                                                            {"Upgrade", "websocket"},
                                                            {"Sec-WebSocket-Version", "13"},
                                                            {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                            {"Origin", own_origin()}};
    all.insert(all.end(), headers.begin(), headers.end());
    return exchange(http::verb::get, target, all).result_int();
  }

  // The page's socket, opened as the page opens it.
  std::unique_ptr<websocket::stream<beast::tcp_stream>> open_socket() {
    auto socket = std::make_unique<websocket::stream<beast::tcp_stream>>(connect());
    socket->set_option(websocket::stream_base::decorator(
        [origin = own_origin()](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    socket->handshake(own_host(), "/ipc?token=" + kToken);
    socket->text(true);
    return socket;
  }

  static json next_frame(websocket::stream<beast::tcp_stream>& socket) {
    beast::get_lowest_layer(socket).expires_after(kWait);
    beast::flat_buffer buffer;
    socket.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }

  static void send(websocket::stream<beast::tcp_stream>& socket, const std::string& text) {
    socket.write(asio::buffer(text));
  }

  asio::io_context client_;
  std::shared_ptr<AsioEventLoop> loop_;
  shell::PagePermissions permissions_;
  std::shared_ptr<shell::HeadlessHost> host_;
  std::shared_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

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

}  // namespace
}  // namespace ql::bridge

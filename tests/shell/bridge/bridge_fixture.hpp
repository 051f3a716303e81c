#pragma once
// A bridge server in process on its own loop, over a router whose one own command ("echo") answers with
// its arguments from another thread, and the clients the suites speak to it with.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge/bridge_server.hpp"
#include "shell/plugins.hpp"

namespace ql::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// How long a client waits for anything: far beyond every time-out the suites give the server.
inline constexpr auto kWait = std::chrono::seconds(20);
inline const std::string kToken(64, 'a');

class BridgeServerTest : public ::testing::Test {
 protected:
  explicit BridgeServerTest(ServerLimits limits = {})
      : loop_(std::make_shared<shell::AsioEventLoop>()), permissions_(shell::page_permissions()) {
    host_ = std::make_shared<shell::HeadlessHost>(shell::HeadlessOptions{}, *loop_);
    ServedSite site;
    site.token = kToken;
    site.assets = &shell::embedded_assets();
    site.host = host_;
    site.router =
        std::make_shared<const shell::Router>(permissions_, shell::launcher_plugins(), [this](Request& request) {
          if (request.name != "echo") return false;
          // Answers from another thread, as async commands do; the host's loop lives until the answer is given.
          std::thread([request = std::move(request), loop = loop_]() mutable {
            request.resolver.resolve(request.args);
          }).detach();
          return true;
        });
    auto server = serve_bridge(*loop_, 0, std::move(site), std::move(limits));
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
  tcp::endpoint endpoint() const { return tcp::endpoint(asio::ip::address_v4::loopback(), port_); }

  beast::tcp_stream connect() {
    beast::tcp_stream stream(client_);
    stream.expires_after(kWait);
    stream.connect(endpoint());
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
  std::unique_ptr<websocket::stream<beast::tcp_stream>> open_socket() { return open_socket_on(connect()); }
  std::unique_ptr<websocket::stream<beast::tcp_stream>> open_socket_on(beast::tcp_stream stream) {
    auto socket = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(stream));
    socket->set_option(websocket::stream_base::decorator(
        [origin = own_origin()](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    socket->handshake(own_host(), "/ipc?token=" + kToken);
    socket->text(true);
    return socket;
  }

  // A socket's blocking calls have no time-out (the stream's expiry holds only for its asynchronous ones):
  // every frame goes through the client's loop, bounded by kWait.
  beast::error_code write_frame(websocket::stream<beast::tcp_stream>& socket, const std::string& text) {
    beast::get_lowest_layer(socket).expires_after(kWait);
    beast::error_code result;
    socket.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) { result = ec; });
    client_.restart();
    client_.run();
    return result;
  }
  beast::error_code read_frame(websocket::stream<beast::tcp_stream>& socket, beast::flat_buffer& buffer) {
    beast::get_lowest_layer(socket).expires_after(kWait);
    beast::error_code result;
    socket.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
    client_.restart();
    client_.run();
    return result;
  }

  json next_frame(websocket::stream<beast::tcp_stream>& socket) {
    beast::flat_buffer buffer;
    if (const auto ec = read_frame(socket, buffer)) {
      ADD_FAILURE() << "no frame came: " << ec.message();
      return json();
    }
    return json::parse(beast::buffers_to_string(buffer.data()));
  }

  void send(websocket::stream<beast::tcp_stream>& socket, const std::string& text) {
    if (const auto ec = write_frame(socket, text)) ADD_FAILURE() << "the frame was not sent: " << ec.message();
  }

  // Reads until `enough` says so or the connection ends; what it carried, and how it ended (end of stream
  // or reset when the server closed it, a time-out when the client's own wait ran out first).
  std::pair<std::string, beast::error_code> read_until(beast::tcp_stream& stream,
                                                       const std::function<bool(const std::string&)>& enough) {
    stream.expires_after(kWait);
    std::string received;
    beast::error_code end;
    char chunk[4096];
    std::function<void()> next = [&] {
      stream.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
        received.append(chunk, n);
        if (ec) {
          end = ec;
        } else if (!enough(received)) {
          next();
        }
      });
    };
    next();
    client_.restart();
    client_.run();
    return {received, end};
  }
  std::pair<std::string, beast::error_code> read_to_end(beast::tcp_stream& stream) {
    return read_until(stream, [](const std::string&) { return false; });
  }

  static bool closed_by_server(const beast::error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  asio::io_context client_;
  std::shared_ptr<shell::AsioEventLoop> loop_;  // shared with the answers still to come
  shell::PagePermissions permissions_;
  std::shared_ptr<shell::HeadlessHost> host_;
  std::shared_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace ql::bridge

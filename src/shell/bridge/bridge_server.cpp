#include "shell/bridge/bridge_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <map>

#include "lib/ascii.hpp"

namespace ql::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::string_view kIpcPath = "/ipc";
constexpr std::string_view kServerName = "quillomarch-bridge";
// The page's calls are small; nothing it sends comes near these.
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr std::size_t kFrameLimit = 128 * 1024;

// Compares a presented token with ours in a time that does not depend on where they differ.
bool same_token(std::string_view presented, std::string_view ours) {
  if (ours.empty() || presented.size() != ours.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    diff |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(ours[i]);
  return diff == 0;
}

// A query parameter as a form decodes it ("+" a space, "%XX" its byte); the last one of that name.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  std::optional<std::string> found;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      std::string value;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        const int hi = raw[i] == '%' && i + 2 < raw.size() ? ascii::hex_value(raw[i + 1]) : -1;
        const int lo = hi >= 0 ? ascii::hex_value(raw[i + 2]) : -1;
        if (lo >= 0) {
          value += static_cast<char>(hi * 16 + lo);
          i += 2;
        } else {
          value += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      found = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

// A header's value when the request carries it exactly once.
std::optional<std::string_view> single(const http::fields& fields, http::field name) {
  if (fields.count(name) != 1) return std::nullopt;
  const auto value = fields[name];
  return std::string_view(value.data(), value.size());
}

using Request = http::request<http::string_body>;

struct Target {
  std::string_view path;
  std::string_view query;
};

// Only the origin form ("/path?query") names something here.
std::optional<Target> split_target(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return Target{target, {}};
  return Target{target.substr(0, q), target.substr(q + 1)};
}

RequestFacts facts_of(const Request& request, const Target& target) {
  RequestFacts facts;
  facts.path = target.path;
  facts.host = single(request, http::field::host);
  facts.origin = single(request, http::field::origin);
  facts.token = query_parameter(target.query, "token");
  return facts;
}

class Server;

// One page connected through the WebSocket. Only the server's set holds it between reads; answers
// that come later look it up through a weak pointer. Touched on the loop's thread only.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(Server& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

  void accept(Request request);
  void send(const PageValue& frame);

 private:
  void read();
  void on_message(const std::string& text);
  void write_next();
  void closed();

  Server& server_;
  Request upgrade_;  // the handshake's request, kept until it is answered
  websocket::stream<beast::tcp_stream> socket_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  bool open_ = false;
  bool writing_ = false;
};

class Server final : public BridgeServer, public std::enable_shared_from_this<Server> {
 public:
  Server(asio::io_context& context, ServedSite site) : acceptor_(context), site_(std::move(site)) {}

  std::uint16_t port() const override { return port_; }
  const std::string& origin() const override { return page_origin_.origin; }

  std::expected<void, std::string> listen(std::uint16_t port);
  void accept();

  shell::HeadlessHost& host() const { return *site_.host; }
  std::optional<std::string> refused(const RequestFacts& facts) const { return refusal(facts, port_, site_.token); }
  shell::PageResponse page(std::string_view path) const {
    return shell::serve_page_request(*site_.assets, path, page_origin_);
  }
  void route(shell::CallFrame call, const std::shared_ptr<Peer>& peer) const;

  void joined(const std::shared_ptr<Peer>& peer) { peers_.emplace(peer.get(), peer); }
  void left(const Peer* peer) {
    peers_.erase(peer);
    // The page went away with its subscriptions.
    if (peers_.empty()) site_.host->listeners().clear();
  }
  void broadcast(const PageValue& frame) const {
    for (const auto& [key, peer] : peers_) peer->send(frame);
  }

 private:
  tcp::acceptor acceptor_;
  ServedSite site_;
  std::uint16_t port_ = 0;
  shell::PageOrigin page_origin_;
  std::map<const Peer*, std::shared_ptr<Peer>> peers_;
};

// One HTTP connection: page requests until it closes, or the upgrade that turns it into a Peer.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->on_header();
    });
  }

 private:
  // Runs as soon as the request's head is in, before any body or upgrade.
  void on_header() {
    const Request& request = parser_->get();
    version_ = request.version();
    const auto target = split_target(std::string_view(request.target().data(), request.target().size()));
    if (!target) return answer_text(http::status::bad_request, "not an origin-form target", false);
    if (auto reason = server_.refused(facts_of(request, *target)))
      return answer_text(http::status::forbidden, *reason, false);
    if (request.method() != http::verb::get && request.method() != http::verb::head)
      return answer_text(http::status::method_not_allowed, "only GET and HEAD", false);
    if (parser_->is_done()) return on_request();
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->answer_text(http::status::bad_request, ec.message(), false);
      self->on_request();
    });
  }

  // The whole request is in and has passed the checks.
  void on_request() {
    Request request = parser_->release();
    const Target target = *split_target(std::string_view(request.target().data(), request.target().size()));
    if (target.path == kIpcPath) {
      if (!websocket::is_upgrade(request)) return answer_text(http::status::bad_request, "WebSocket only", false);
      // The buffer holds nothing beyond the request: a client waits for the handshake's answer.
      auto peer = std::make_shared<Peer>(server_, stream_.release_socket());
      return peer->accept(std::move(request));
    }
    shell::PageResponse page = server_.page(target.path);
    http::response<http::string_body> response{static_cast<http::status>(page.status), request.version()};
    for (const auto& [name, value] : page.headers) response.set(name, value);
    response.set(http::field::cache_control, "no-store");
    response.set(http::field::content_type, page.content_type);
    response.body() = std::move(page.body);
    send(std::move(response), request.keep_alive(), request.method() == http::verb::head);
  }

  void answer_text(http::status status, const std::string& text, bool keep_alive) {
    http::response<http::string_body> response{status, version_};
    response.set(http::field::content_type, "text/plain");
    response.body() = text;
    send(std::move(response), keep_alive, false);
  }

  // A HEAD request gets the head with the body's length and no body.
  void send(http::response<http::string_body> response, bool keep_alive, bool head_only) {
    response.set(http::field::server, kServerName);
    response.keep_alive(keep_alive);
    response.prepare_payload();
    auto self = shared_from_this();
    const auto done = [self, keep_alive](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!keep_alive) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    };
    if (head_only) {
      auto head = std::make_shared<http::response<http::empty_body>>(response.base());
      head->content_length(response.body().size());
      return http::async_write(stream_, *head, [head, done](beast::error_code ec, std::size_t n) { done(ec, n); });
    }
    auto full = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *full, [full, done](beast::error_code ec, std::size_t n) { done(ec, n); });
  }

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  unsigned version_ = 11;  // the request's, for the answer
};

void Peer::accept(Request request) {
  socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  socket_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, kServerName); }));
  socket_.read_message_max(kFrameLimit);
  upgrade_ = std::move(request);
  auto self = shared_from_this();
  socket_.async_accept(upgrade_, [self](beast::error_code ec) {
    if (ec) return;
    self->open_ = true;
    self->socket_.text(true);
    self->server_.joined(self);
    self->read();
  });
}

void Peer::read() {
  socket_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->closed();
    if (!self->socket_.got_text()) {
      std::fprintf(stderr, "[bridge] binary frame ignored\n");
    } else {
      self->on_message(beast::buffers_to_string(self->buffer_.data()));
    }
    self->buffer_.consume(self->buffer_.size());
    if (self->open_) self->read();
  });
}

void Peer::on_message(const std::string& text) {
  auto call = shell::parse_call_frame_text(text);
  if (!call) {
    if (call.error().id.is_null()) {
      std::fprintf(stderr, "[bridge] unreadable frame: %s\n", call.error().message.c_str());
    } else {
      send(shell::reply_frame(call.error().id, false, call.error().message));
    }
    return;
  }
  server_.route(std::move(*call), shared_from_this());
}

void Peer::send(const PageValue& frame) {
  if (!open_) return;
  outbox_.push_back(shell::frame_text(frame));
  if (!writing_) write_next();
}

void Peer::write_next() {
  if (outbox_.empty() || !open_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  socket_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->outbox_.pop_front();
    if (ec) return self->closed();
    self->write_next();
  });
}

void Peer::closed() {
  if (!open_) return;
  open_ = false;
  server_.left(this);
}

void Server::route(shell::CallFrame call, const std::shared_ptr<Peer>& peer) const {
  const std::weak_ptr<Peer> weak = peer;
  ql::Request request;
  request.name = std::move(call.cmd);
  request.args = std::move(call.args);
  request.app = site_.host;
  request.resolver = Resolver([weak, id = std::move(call.id), host = site_.host](bool ok, PageValue value) {
    host->run_on_event_loop([weak, id, ok, value = std::move(value)]() mutable {
      if (const auto p = weak.lock()) p->send(shell::reply_frame(id, ok, std::move(value)));
    });
  });
  site_.router->route(std::move(request), shell::Caller{}, *site_.host);
}

std::expected<void, std::string> Server::listen(std::uint16_t port) {
  const tcp::endpoint wanted(asio::ip::address_v4::loopback(), port);
  beast::error_code ec;
  acceptor_.open(wanted.protocol(), ec);
#if !defined(_WIN32)
  // A fixed port is free again at once after a restart; Windows would let others share it instead.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor_.bind(wanted, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  port_ = acceptor_.local_endpoint().port();
  page_origin_.origin = "http://127.0.0.1:" + std::to_string(port_);
  page_origin_.api_origin = shell::url_origin(site_.host->api_base_url());
  return {};
}

void Server::accept() {
  // Weak: the loop's queue holding the server would keep it, its host and so the loop itself alive.
  acceptor_.async_accept([weak = weak_from_this()](beast::error_code ec, tcp::socket socket) {
    const auto self = weak.lock();
    if (!self || ec == asio::error::operation_aborted) return;
    if (!ec) std::make_shared<HttpSession>(*self, std::move(socket))->read();
    self->accept();
  });
}

}  // namespace

std::expected<std::shared_ptr<BridgeServer>, std::string> serve_bridge(AsioEventLoop& loop, std::uint16_t port,
                                                                       ServedSite site) {
  auto server = std::make_shared<Server>(loop.context(), std::move(site));
  if (auto listening = server->listen(port); !listening) return std::unexpected(listening.error());
  // Events reach every connected page; a frame emitted after the server went is dropped.
  std::weak_ptr<Server> weak = server;
  server->host().set_event_sink([weak](const PageValue& frame) {
    if (const auto s = weak.lock()) s->broadcast(frame);
  });
  server->accept();
  return server;
}

std::optional<std::string> refusal(const RequestFacts& facts, std::uint16_t port, std::string_view token) {
  const std::string own_host = "127.0.0.1:" + std::to_string(port);
  if (facts.host != own_host) return "wrong Host";
  // Every path that merely begins with "/ipc" ("/ipcx", "/ipc;x", "/ipc/x") is refused: only "/ipc"
  // itself is the command bridge, and nothing else may look like it.
  if (!facts.path.starts_with(kIpcPath)) return std::nullopt;
  if (facts.path != kIpcPath) return "not the IPC path";
  if (facts.origin != "http://" + own_host) return "foreign Origin";
  if (!facts.token || !same_token(*facts.token, token)) return "wrong or missing token";
  return std::nullopt;
}

}  // namespace ql::bridge

#include "shell/bridge/bridge_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <sstream>

#include "lib/url.hpp"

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
constexpr std::size_t kFrameLimit = shell::kCallFrameLimit;
// What one read takes while a connection waits for a request's first bytes.
constexpr std::size_t kFirstRead = 4096;

// Compares a presented token with ours in a time that does not depend on where they differ.
bool same_token(std::string_view presented, std::string_view ours) {
  if (ours.empty() || presented.size() != ours.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    diff |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(ours[i]);
  return diff == 0;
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
  facts.token = url::query_parameter(target.query, "token");
  return facts;
}

class Server;
class HttpSession;

// One page connected through the WebSocket. Only the server's set holds it between reads; answers
// that come later look it up through a weak pointer. Touched on the loop's thread only.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(Server& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

  // `already_read`: what the client sent after the upgrade request's head, without waiting for the answer.
  void accept(const Request& request, std::string_view already_read);
  void send(const PageValue& frame);

 private:
  void read();
  void on_message(const std::string& text);
  void write_next();
  void drop();
  void closed();

  Server& server_;
  std::string handshake_;  // the handshake's bytes, kept until it is answered
  websocket::stream<beast::tcp_stream> socket_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  std::size_t unsent_ = 0;  // the outbox's bytes
  bool open_ = false;       // frames may be sent
  bool joined_ = false;     // in the server's set
  bool writing_ = false;
};

// The open HTTP sessions, the one that began waiting for a head first at the front. The sessions hold it
// too: their handlers may outlive the server.
class SessionList {
 public:
  using Slot = std::list<HttpSession*>::iterator;
  Slot add(HttpSession* session) { return sessions_.insert(sessions_.end(), session); }
  void remove(Slot slot) { sessions_.erase(slot); }
  void to_back(Slot slot) { sessions_.splice(sessions_.end(), sessions_, slot); }
  std::size_t size() const { return sessions_.size(); }
  const std::list<HttpSession*>& in_order() const { return sessions_; }

 private:
  std::list<HttpSession*> sessions_;
};

class Server final : public BridgeServer, public std::enable_shared_from_this<Server> {
 public:
  Server(asio::io_context& context, ServedSite site, ServerLimits limits)
      : acceptor_(context),
        pause_(context),
        site_(std::move(site)),
        limits_(std::move(limits)),
        sessions_(std::make_shared<SessionList>()) {}

  std::uint16_t port() const override { return port_; }
  const std::string& origin() const override { return page_origin_.origin; }

  std::expected<void, std::string> listen(std::uint16_t port);
  void accept();

  const ServerLimits& limits() const { return limits_; }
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
  void admit(tcp::socket socket);

  tcp::acceptor acceptor_;
  asio::steady_timer pause_;  // between a failed accept and the next
  bool accept_failing_ = false;
  ServedSite site_;
  ServerLimits limits_;
  std::shared_ptr<SessionList> sessions_;
  std::uint16_t port_ = 0;
  shell::PageOrigin page_origin_;
  std::map<const Peer*, std::shared_ptr<Peer>> peers_;
};

// One HTTP connection: page requests until it closes, or the upgrade that turns it into a Peer.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, std::shared_ptr<SessionList> sessions, tcp::socket socket)
      : server_(server), sessions_(std::move(sessions)), slot_(sessions_->add(this)), stream_(std::move(socket)) {}
  ~HttpSession() { leave(); }
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  void read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    waiting_ = true;
    if (slot_) sessions_->to_back(*slot_);
    // A request sent behind the last one is in already.
    if (buffer_.size() > 0) return read_head();
    // Nothing of a request yet: the connection sits idle, for the idle time at most.
    stream_.expires_after(server_.limits().idle_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) {
                                self->waiting_ = false;  // the client left, or the time-out closed the stream
                                return;
                              }
                              self->read_head();
                            });
  }

  bool waiting_for_head() const { return waiting_; }

  // Closes the connection now, to make room for a newer one.
  void evict() {
    leave();
    stream_.close();
  }

 private:
  // The rest of the head, however slowly it comes, within the head's time-out.
  void read_head() {
    stream_.expires_after(server_.limits().head_timeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->waiting_ = false;
      if (ec) return;
      if (const auto& told = self->server_.limits().head_read) told();
      self->on_header();
    });
  }

  // Runs as soon as the request's head is in, before any body or upgrade.
  void on_header() {
    // The body, and then the answer's write.
    stream_.expires_after(server_.limits().body_timeout);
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
      if (ec == beast::error::timeout) return;  // the stream is closed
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
      // A client may send its first frames in the same packet as the request: they are in the buffer.
      const std::string already_read = beast::buffers_to_string(buffer_.data());
      auto peer = std::make_shared<Peer>(server_, stream_.release_socket());
      return peer->accept(request, already_read);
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

  void leave() {
    if (!slot_) return;
    sessions_->remove(*slot_);
    slot_.reset();
  }

  Server& server_;
  std::shared_ptr<SessionList> sessions_;
  std::optional<SessionList::Slot> slot_;  // none once evicted
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool waiting_ = false;   // for a request's head
  unsigned version_ = 11;  // the request's, for the answer
};

void Peer::accept(const Request& request, std::string_view already_read) {
  socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  socket_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, kServerName); }));
  socket_.read_message_max(kFrameLimit);
  // The stream takes the handshake as the bytes it would have read itself: the request's head, then
  // whatever followed it, which it reads as frames once it has answered.
  std::ostringstream head;
  head << request.base();
  handshake_ = std::move(head).str();
  handshake_.append(already_read);
  auto self = shared_from_this();
  socket_.async_accept(asio::buffer(handshake_), [self](beast::error_code ec) {
    self->handshake_ = std::string();
    if (ec) return;
    self->open_ = true;
    self->joined_ = true;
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
    if (!self->open_) return self->closed();
    self->read();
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
  std::string text = shell::frame_text(frame);
  // A page that has stopped reading would have the bridge keep every answer and event for it. One frame
  // alone always goes, however large.
  if (!outbox_.empty() && unsent_ + text.size() > server_.limits().outbox_limit) return drop();
  unsent_ += text.size();
  outbox_.push_back(std::move(text));
  if (!writing_) write_next();
}

void Peer::write_next() {
  if (outbox_.empty() || !open_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  socket_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->unsent_ -= self->outbox_.front().size();
    self->outbox_.pop_front();
    if (ec) return self->closed();
    self->write_next();
  });
}

// Closes the socket at once: a close frame would wait behind the writes the page does not read. The
// pending read then ends, and with it the peer.
void Peer::drop() {
  std::fprintf(stderr, "[bridge] page socket closed: it left %s bytes unread\n", std::to_string(unsent_).c_str());
  open_ = false;
  beast::get_lowest_layer(socket_).close();
}

void Peer::closed() {
  open_ = false;
  if (!joined_) return;
  joined_ = false;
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
  page_origin_ = shell::page_origin("http://127.0.0.1:" + std::to_string(port_), site_.host->api_base_url());
  return {};
}

void Server::accept() {
  // Weak: the loop's queue holding the server would keep it, its host and so the loop itself alive.
  acceptor_.async_accept([weak = weak_from_this()](beast::error_code ec, tcp::socket socket) {
    const auto self = weak.lock();
    if (!self || ec == asio::error::operation_aborted) return;
    if (self->limits_.accepted) self->limits_.accepted(ec);
    if (!ec) {
      self->accept_failing_ = false;
      self->admit(std::move(socket));
      return self->accept();
    }
    // Out of descriptors, most likely: accepting again at once would fail the same way, over and over.
    // The connection waits in the listen queue meanwhile.
    if (!self->accept_failing_)
      std::fprintf(stderr, "[bridge] cannot accept a connection (%s): trying again after a pause\n",
                   ec.message().c_str());
    self->accept_failing_ = true;
    self->pause_.expires_after(self->limits_.accept_pause);
    self->pause_.async_wait([weak](beast::error_code waited) {
      const auto again = weak.lock();
      if (again && !waited) again->accept();
    });
  });
}

void Server::admit(tcp::socket socket) {
  if (sessions_->size() >= limits_.max_sessions) {
    HttpSession* longest_waiting = nullptr;
    for (HttpSession* session : sessions_->in_order()) {
      if (session->waiting_for_head()) {
        longest_waiting = session;
        break;
      }
    }
    if (!longest_waiting) {
      beast::error_code ignored;
      socket.close(ignored);
      return;
    }
    longest_waiting->evict();
  }
  std::make_shared<HttpSession>(*this, sessions_, std::move(socket))->read();
}

}  // namespace

std::expected<std::shared_ptr<BridgeServer>, std::string> serve_bridge(shell::AsioEventLoop& loop, std::uint16_t port,
                                                                       ServedSite site, ServerLimits limits) {
  auto server = std::make_shared<Server>(loop.context(), std::move(site), std::move(limits));
  if (auto listening = server->listen(port); !listening) return std::unexpected(listening.error());
  // Events reach every connected page; a frame emitted after the server went is dropped.
  std::weak_ptr<Server> weak = server;
  server->host().set_event_sink([weak](const PageValue& frame) {
    if (const auto s = weak.lock()) s->broadcast(frame);
  });
  server->accept();
  return server;
}

ServerLimits server_limits(const Timings& timings) {
  ServerLimits limits;
  limits.idle_timeout = timings.bridge_idle_timeout;
  return limits;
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

#include "content_api_standin.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "build_config.hpp"
#include "demo_archive.hpp"
#include "demo_content.hpp"
#include "lib/ascii.hpp"

namespace ql::standin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

std::string_view without_weak_prefix(std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; }

// If-None-Match with the weak comparison: "*" or any listed tag equal to the current one, prefixes aside.
bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  if (etag.empty()) return false;
  while (!if_none_match.empty()) {
    const std::size_t comma = if_none_match.find(',');
    const std::string_view candidate = ascii::trim(if_none_match.substr(0, comma));
    if (candidate == "*" || without_weak_prefix(candidate) == without_weak_prefix(etag)) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

std::string query_value(std::string_view target, std::string_view key) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      std::string value;
      const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          value += ' ';
        } else if (unsigned byte = 0;
                   raw[i] == '%' && i + 2 < raw.size() &&
                   std::from_chars(raw.data() + i + 1, raw.data() + i + 3, byte, 16).ptr == raw.data() + i + 3) {
          value += static_cast<char>(byte);
          i += 2;
        } else {
          value += raw[i];
        }
      }
      return value;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

Answer json_answer(unsigned status, const nlohmann::json& body) {
  return Answer{status, {{"Content-Type", "application/json"}}, body.dump()};
}

class HttpSession;
class TlsSession;
class WsSession;

}  // namespace

struct ContentApiStandin::Impl {
  explicit Impl(Options opts) : options(std::move(opts)) {
    documents["news"] = Document{demo_news(), "\"news-3\""};
    documents["team"] = Document{demo_team(), "\"team-2\""};
    documents["credits"] = Document{demo_credits(), "\"credits-1\""};
    for (const auto& [channel, version] : {std::pair{"release", "1.0.0"}, std::pair{"beta", "1.1.0"}}) {
      auto archive = demo_game_archive(channel, version, options.demo_game_program);
      const std::string digest = sha256_hex(archive);
      games[channel] = Game{version, std::make_shared<const std::string>(std::move(archive)), digest};
    }
  }

  struct Game {
    std::string version;
    // Shared with the answers being sent, so a large archive is never copied per request.
    std::shared_ptr<const std::string> archive;
    std::string sha256;
  };
  std::map<std::string, Game> games;
  ArchiveFaults archive_faults;
  bool offer_sha256 = true;

  // State shared with the test thread, under `mutex`.
  Options options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, Document> documents;
  std::map<std::string, Answer> answers;
  std::map<std::string, Misbehaviour> misbehaviours;
  std::vector<RecordedRequest> requests;
  SocketMode socket_mode = SocketMode::Normal;
  std::vector<std::string> texts;
  std::size_t connections = 0;
  std::size_t open = 0;
  std::size_t pings = 0;
  std::uint16_t port = 0;
  std::atomic<std::uint64_t> filler_sent = 0;

  // The server; declared after the state above, so it goes first and its sessions can still report.
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  tcp::acceptor acceptor{ioc};
  asio::ssl::context tls_context{asio::ssl::context::tls_server};
  tcp::acceptor tls_acceptor{ioc};
  std::uint16_t tls_port = 0;
  asio::steady_timer count_timer{ioc};
  // Touched on the server thread only.
  std::vector<std::shared_ptr<void>> held;
  std::vector<std::weak_ptr<HttpSession>> http_sessions;
  std::vector<std::weak_ptr<WsSession>> sockets;
  std::size_t accepted = 0;
  std::uint64_t demo_count = 137;
  std::mt19937 rng{20261216};
  std::thread thread;

  std::string base_url() const { return "http://" + options.address + ":" + std::to_string(port); }
  std::string tls_base_url() const {
    return options.tls ? "https://" + options.address + ":" + std::to_string(tls_port) : std::string();
  }

  void start();
  void listen(tcp::acceptor& on, std::uint16_t wanted);
  void accept();
  void accept_tls();
  void record(const http::request<http::string_body>& request, std::size_t connection);
  void shutdown();
  void on_request(const std::shared_ptr<HttpSession>& session, http::request<http::string_body> request);
  Answer route(const http::request<http::string_body>& request, const std::string& path);
  bool serve_archive(const std::shared_ptr<HttpSession>& session, const http::request<http::string_body>& request,
                     const std::string& path);
  void broadcast(std::function<void(WsSession&)> action);
  void tick_player_count();

  template <class Pred>
  bool wait(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
};

namespace {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(ContentApiStandin::Impl& impl, tcp::socket socket, std::size_t id)
      : impl_(impl), socket_(std::move(socket)), id_(id) {}

  std::size_t id() const { return id_; }

  void read() {
    parser_.emplace();
    parser_->body_limit(1024 * 1024);
    auto self = shared_from_this();
    http::async_read(socket_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->impl_.on_request(self, self->parser_->release());
    });
  }

  void answer(const Answer& answer, bool keep_alive, unsigned version) {
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(version);
    response->result(answer.status);
    for (const auto& [name, value] : answer.headers) response->insert(name, value);
    response->keep_alive(keep_alive);
    const bool bodyless = answer.status == 204 || answer.status == 304 || answer.status < 200;
    if (!bodyless) response->body() = answer.body;
    response->prepare_payload();
    auto self = shared_from_this();
    http::async_write(socket_, *response, [self, response](beast::error_code ec, std::size_t) {
      if (ec || !response->keep_alive()) return self->close();
      self->read();
    });
  }

  // Sends the bytes; then closes, or keeps the connection open without a word when `hold`.
  void raw(std::string bytes, bool hold) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*data), [self, data, hold](beast::error_code, std::size_t) {
      if (!hold) self->close();
    });
  }

  // The head, then `body` as it is held (not copied); closes or holds as `raw` does.
  void raw(std::string head, std::shared_ptr<const std::string> data, std::string_view body, bool hold) {
    auto owned = std::make_shared<std::string>(std::move(head));
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(*owned), asio::buffer(body.data(), body.size())};
    auto self = shared_from_this();
    asio::async_write(socket_, buffers, [self, owned, data, hold](beast::error_code, std::size_t) {
      if (!hold) self->close();
    });
  }

  // The head and `body`, then filler bytes without end, until the peer hangs up.
  void raw_then_fill(std::string head, std::shared_ptr<const std::string> data, std::string_view body) {
    auto owned = std::make_shared<std::string>(std::move(head));
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(*owned), asio::buffer(body.data(), body.size())};
    auto self = shared_from_this();
    asio::async_write(socket_, buffers, [self, owned, data](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->fill_forever();
    });
  }

  // The head now, `body` after `delay`, then the connection closes.
  void raw_delayed(std::string head, std::shared_ptr<const std::string> data, std::string_view body,
                   std::chrono::milliseconds delay) {
    auto owned = std::make_shared<std::string>(std::move(head));
    auto timer = std::make_shared<asio::steady_timer>(socket_.get_executor(), delay);
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*owned),
                      [self, owned, data, body, timer](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        timer->async_wait([self, data, body, timer](beast::error_code) {
                          asio::async_write(self->socket_, asio::buffer(body.data(), body.size()),
                                            [self, data](beast::error_code, std::size_t) { self->close(); });
                        });
                      });
  }

  void fill_forever() {
    static const auto filler = std::make_shared<const std::string>(std::size_t{64} << 10, 'z');
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*filler), [self](beast::error_code ec, std::size_t written) {
      self->impl_.filler_sent += written;
      if (ec) return self->close();
      self->fill_forever();
    });
  }

  // The answer's head without a length, its body, then filler until the peer hangs up.
  void answer_endless(const Answer& answer) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(answer.status))) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    auto body = std::make_shared<const std::string>(answer.body);
    raw_then_fill(std::move(head), body, *body);
  }

  // The head alone, promising a body that never comes; the connection stays open.
  void answer_head_only(const Answer& answer) {
    auto head = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(answer.status) + " Stalled\r\n");
    for (const auto& [name, value] : answer.headers) *head += name + ": " + value + "\r\n";
    *head += "Content-Length: " + std::to_string(answer.body.size() + 1) + "\r\n\r\n";
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*head), [self, head](beast::error_code, std::size_t) {});
  }

  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket& socket() { return socket_; }
  beast::flat_buffer& buffer() { return buffer_; }

 private:
  ContentApiStandin::Impl& impl_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::size_t id_;
};

// One request over https, answered from the same routes, then the connection ends.
class TlsSession : public std::enable_shared_from_this<TlsSession> {
 public:
  TlsSession(ContentApiStandin::Impl& impl, tcp::socket socket, asio::ssl::context& context, std::size_t id)
      : impl_(impl), stream_(std::move(socket), context), id_(id) {}

  void start() {
    auto self = shared_from_this();
    stream_.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
      if (ec) return self->close();
      self->parser_.body_limit(1024 * 1024);
      http::async_read(self->stream_, self->buffer_, self->parser_, [self](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->answer(self->parser_.release());
      });
    });
  }

 private:
  void answer(http::request<http::string_body> request) {
    impl_.record(request, id_);
    const std::string path(request.target().substr(0, request.target().find('?')));
    const Answer answer = impl_.route(request, path);
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request.version());
    response->result(answer.status);
    for (const auto& [name, value] : answer.headers) response->insert(name, value);
    response->keep_alive(false);
    if (answer.status != 204 && answer.status != 304) response->body() = answer.body;
    response->prepare_payload();
    auto self = shared_from_this();
    http::async_write(stream_, *response, [self, response](beast::error_code, std::size_t) {
      self->stream_.async_shutdown([self](beast::error_code) { self->close(); });
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
  }

  ContentApiStandin::Impl& impl_;
  asio::ssl::stream<tcp::socket> stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  std::size_t id_;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  enum class Kind { Text, Binary, Ping, Close };

  WsSession(ContentApiStandin::Impl& impl, tcp::socket socket) : impl_(impl), ws_(std::move(socket)) {}

  ~WsSession() { mark_closed(); }

  void accept(http::request<http::string_body> request, bool silent) {
    ws_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::ping) return;
      std::lock_guard lock(impl_.mutex);
      ++impl_.pings;
      impl_.changed.notify_all();
    });
    auto self = shared_from_this();
    ws_.async_accept(request, [self, silent](beast::error_code ec) {
      if (ec) return;
      self->open_ = true;
      {
        std::lock_guard lock(self->impl_.mutex);
        ++self->impl_.connections;
        ++self->impl_.open;
        self->impl_.changed.notify_all();
      }
      self->impl_.sockets.push_back(self);
      if (silent) {
        self->impl_.held.push_back(self);  // nobody reads: no frames, no pongs
        return;
      }
      if (self->impl_.options.live_player_count) {
        self->send(Kind::Text, nlohmann::json{{"type", "playerCount"}, {"value", self->impl_.demo_count}}.dump());
      }
      self->read();
    });
  }

  void send(Kind kind, std::string payload) {
    outbox_.emplace_back(kind, std::move(payload));
    if (!writing_) write_next();
  }

  void drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

 private:
  void read() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->mark_closed();
      if (self->ws_.got_text()) {
        std::lock_guard lock(self->impl_.mutex);
        self->impl_.texts.push_back(beast::buffers_to_string(self->buffer_.data()));
        self->impl_.changed.notify_all();
      }
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void write_next() {
    if (outbox_.empty() || closed_) return;
    writing_ = true;
    auto self = shared_from_this();
    auto done = [self](beast::error_code ec) {
      self->writing_ = false;
      self->outbox_.pop_front();
      if (ec) {
        self->outbox_.clear();
        return;
      }
      self->write_next();
    };
    auto& [kind, payload] = outbox_.front();
    switch (kind) {
      case Kind::Text:
      case Kind::Binary:
        ws_.text(kind == Kind::Text);
        ws_.async_write(asio::buffer(payload), [done](beast::error_code ec, std::size_t) { done(ec); });
        break;
      case Kind::Ping:
        ws_.async_ping({}, done);
        break;
      case Kind::Close:
        ws_.async_close(websocket::close_code::normal, done);
        break;
    }
  }

  void mark_closed() {
    if (!open_ || closed_) return;
    closed_ = true;
    std::lock_guard lock(impl_.mutex);
    --impl_.open;
    impl_.changed.notify_all();
  }

  ContentApiStandin::Impl& impl_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<Kind, std::string>> outbox_;
  bool writing_ = false;
  bool open_ = false;
  bool closed_ = false;
};

}  // namespace

void ContentApiStandin::Impl::listen(tcp::acceptor& on, std::uint16_t wanted) {
  const tcp::endpoint endpoint(asio::ip::make_address(options.address), wanted);
  // One readable line when the port is taken (another demo run, say), not the library's trace.
  beast::error_code ec;
  on.open(endpoint.protocol(), ec);
  if (!ec) on.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) on.bind(endpoint, ec);
  if (!ec) on.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on " + options.address + ":" + std::to_string(wanted) + ": " +
                             ec.message());
  }
}

void ContentApiStandin::Impl::start() {
  if (options.tls) {
    beast::error_code ec;
    tls_context.use_certificate_chain_file(options.tls->certificate_file, ec);
    if (ec)
      throw std::runtime_error("cannot read the certificate " + options.tls->certificate_file + ": " + ec.message());
    tls_context.use_private_key_file(options.tls->key_file, asio::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot read the key " + options.tls->key_file + ": " + ec.message());
    listen(tls_acceptor, options.tls->port);
    tls_port = tls_acceptor.local_endpoint().port();
    accept_tls();
  }
  listen(acceptor, options.port);
  port = acceptor.local_endpoint().port();
  accept();
  if (options.live_player_count) tick_player_count();
  thread = std::thread([this] { ioc.run(); });
}

void ContentApiStandin::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) {
      auto session = std::make_shared<HttpSession>(*this, std::move(socket), ++accepted);
      http_sessions.push_back(session);
      std::erase_if(http_sessions, [](const auto& weak) { return weak.expired(); });
      session->read();
    }
    accept();
  });
}

void ContentApiStandin::Impl::accept_tls() {
  tls_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (!tls_acceptor.is_open()) return;
    if (!ec) std::make_shared<TlsSession>(*this, std::move(socket), tls_context, ++accepted)->start();
    accept_tls();
  });
}

void ContentApiStandin::Impl::shutdown() {
  asio::post(ioc, [this] {
    beast::error_code ignored;
    acceptor.close(ignored);
    tls_acceptor.close(ignored);
    count_timer.cancel();
    for (auto& weak : http_sessions)
      if (auto s = weak.lock()) s->close();
    for (auto& weak : sockets)
      if (auto s = weak.lock()) s->drop();
    held.clear();
    work.reset();
    ioc.stop();
  });
  if (thread.joinable()) thread.join();
}

void ContentApiStandin::Impl::record(const http::request<http::string_body>& request, std::size_t connection) {
  RecordedRequest record;
  record.method = std::string(request.method_string());
  record.target = std::string(request.target());
  record.connection = connection;
  for (const auto& field : request)
    record.headers.emplace_back(ascii::lower(field.name_string()), std::string(field.value()));
  std::lock_guard lock(mutex);
  requests.push_back(std::move(record));
  changed.notify_all();
}

void ContentApiStandin::Impl::on_request(const std::shared_ptr<HttpSession>& session,
                                         http::request<http::string_body> request) {
  record(request, session->id());
  const std::string path(request.target().substr(0, request.target().find('?')));

  Misbehaviour misbehaviour = Misbehaviour::None;
  SocketMode mode;
  {
    std::lock_guard lock(mutex);
    mode = socket_mode;
    if (auto it = misbehaviours.find(path); it != misbehaviours.end()) {
      misbehaviour = it->second;
    } else if (auto all = misbehaviours.find(""); all != misbehaviours.end()) {
      misbehaviour = all->second;
    }
  }

  if (path == "/socket" && websocket::is_upgrade(request)) {
    if (mode == SocketMode::NoHandshake) {
      held.push_back(session);
      return;
    }
    auto ws = std::make_shared<WsSession>(*this, std::move(session->socket()));
    ws->accept(std::move(request), mode == SocketMode::Silent);
    return;
  }

  switch (misbehaviour) {
    case Misbehaviour::Silent:
      held.push_back(session);
      return;
    case Misbehaviour::Close:
      session->close();
      return;
    case Misbehaviour::HeadOnly:
      held.push_back(session);
      session->answer_head_only(route(request, path));
      return;
    case Misbehaviour::None:
      break;
  }
  if (path.starts_with("/games/archive/") && serve_archive(session, request, path)) return;
  const Answer answer = route(request, path);
  if (answer.endless) return session->answer_endless(answer);
  session->answer(answer, request.keep_alive(), request.version());
}

// Writes the answer's bytes as they are, so a fault can cut or stall them anywhere.
bool ContentApiStandin::Impl::serve_archive(const std::shared_ptr<HttpSession>& session,
                                            const http::request<http::string_body>& request, const std::string& path) {
  const std::string name = path.substr(15);
  if (!name.ends_with(".zip")) return false;
  std::shared_ptr<const std::string> archive;
  ArchiveFaults faults;
  {
    std::lock_guard lock(mutex);
    if (answers.contains(path)) return false;
    const auto game = games.find(name.substr(0, name.size() - 4));
    if (game == games.end()) return false;
    archive = game->second.archive;
    faults = archive_faults;
  }
  if (faults.stall_before_head) {
    held.push_back(session);
    return true;
  }
  const std::uint64_t size = archive->size();
  std::optional<std::uint64_t> from;
  if (auto range = request.find(http::field::range); range != request.end() && !faults.ignore_range) {
    const std::string_view value = range->value();
    std::uint64_t first = 0;
    if (value.starts_with("bytes=")) {
      const char* begin = value.data() + 6;
      const char* end = value.data() + value.size();
      const auto [ptr, ec] = std::from_chars(begin, end, first);
      if (ec == std::errc() && ptr != end && *ptr == '-') from = first;
    }
  }
  std::string head;
  std::string_view body;
  if (from && *from >= size) {
    head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
           "\r\nContent-Length: 0\r\n";
  } else if (from) {
    body = std::string_view(*archive).substr(*from);
    const std::string content_range = faults.content_range.value_or(
        "bytes " + std::to_string(*from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    head = "HTTP/1.1 206 Partial Content\r\nContent-Range: " + content_range + "\r\n";
  } else {
    body = *archive;
    head = "HTTP/1.1 200 OK\r\n";
  }
  head += "Content-Type: application/zip\r\nAccept-Ranges: bytes\r\n";
  if (faults.declared_length)
    head += "Content-Length: " + std::to_string(*faults.declared_length) + "\r\n";
  else if (!faults.no_length && !head.contains("Content-Length"))
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";

  bool hold = false;
  if (faults.stall_after && *faults.stall_after < body.size()) {
    body = body.substr(0, *faults.stall_after);
    hold = true;
  } else if (faults.cut_after && *faults.cut_after < body.size()) {
    body = body.substr(0, *faults.cut_after);
  }
  if (faults.body_delay) {
    session->raw_delayed(std::move(head), std::move(archive), body, *faults.body_delay);
    return true;
  }
  if (faults.endless) {
    session->raw_then_fill(std::move(head), std::move(archive), body);
    return true;
  }
  session->raw(std::move(head), std::move(archive), body, hold);
  if (hold) held.push_back(session);
  return true;
}

Answer ContentApiStandin::Impl::route(const http::request<http::string_body>& request, const std::string& path) {
  std::lock_guard lock(mutex);
  if (auto it = answers.find(path); it != answers.end()) return it->second;

  if (path == "/ping") return json_answer(200, {{"ok", true}});
  if (path == "/generate_204") return Answer{204, {}, {}};
  // The launcher's own update manifest: the running version, so no update is offered.
  if (path == "/launcher/updater.json")
    return json_answer(200, {{"version", std::string(build::kVersion)},
                             {"notes", "The demo offers no launcher update."},
                             {"pub_date", "2026-01-01T00:00:00Z"}});
  if (path == "/content/images") {
    nlohmann::json images = nlohmann::json::array();
    for (int i = 1; i <= kBannerCount; ++i)
      images.push_back({{"url", base_url() + "/banners/" + std::to_string(i) + ".svg"}});
    return json_answer(200, images);
  }
  if (path == "/content/versions") {
    nlohmann::json versions = nlohmann::json::object();
    for (const auto& [name, document] : documents) {
      const auto version =
          document.data.is_object() ? document.data.value("version", nlohmann::json(0)) : nlohmann::json(0);
      versions[name] = {{"version", version}};
    }
    return json_answer(200, versions);
  }
  if (path.starts_with("/content/")) {
    if (auto it = documents.find(path.substr(9)); it != documents.end()) {
      const Document& document = it->second;
      Headers headers{{"Content-Type", "application/json"}};
      if (!document.etag.empty()) headers.emplace_back("ETag", document.etag);
      if (auto tag = request.find(http::field::if_none_match);
          tag != request.end() && etag_matches(tag->value(), document.etag))
        return Answer{304, headers, {}};
      return Answer{200, headers, document.data.dump()};
    }
  }
  if (path.starts_with("/games/notes/")) {
    const std::string rest = path.substr(13);
    const std::size_t slash = rest.find('/');
    const std::string channel = rest.substr(0, slash);
    if (slash != std::string::npos && (channel == "release" || channel == "beta"))
      return json_answer(200, demo_notes(channel, rest.substr(slash + 1)));
  }
  if (path == "/games/update") {
    const std::string channel = query_value(request.target(), "type");
    const auto game = games.find(channel);
    if (game == games.end())
      return json_answer(404, {{"error", "NO_VERSION_FOUND"}, {"message", "No version for this channel"}});
    const std::string client = query_value(request.target(), "client_version");
    if (client == game->second.version)
      return json_answer(200, {{"version", client}, {"up_to_date", true}, {"has_notes", true}});
    const double size_mb = std::round(static_cast<double>(game->second.archive->size()) / 1048576.0 * 100.0) / 100.0;
    nlohmann::json offer = {{"version", game->second.version},
                            {"update_type", "full"},
                            {"url", "/games/archive/" + channel + ".zip"},
                            {"size_mb", size_mb},
                            {"is_different", true},
                            {"has_notes", true}};
    if (offer_sha256) offer["sha256"] = game->second.sha256;
    return json_answer(200, offer);
  }
  if (path.starts_with("/banners/") && path.ends_with(".svg")) {
    const std::string number = path.substr(9, path.size() - 13);
    if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') {
      if (auto svg = banner_svg(number[0] - '0')) return Answer{200, {{"Content-Type", "image/svg+xml"}}, *svg};
    }
  }
  if (path.starts_with("/avatars/") && path.ends_with(".svg"))
    return Answer{200, {{"Content-Type", "image/svg+xml"}}, avatar_svg(path.substr(9, path.size() - 13))};
  return json_answer(404, {{"error", "NOT_FOUND"}, {"message", "No such resource"}});
}

void ContentApiStandin::Impl::broadcast(std::function<void(WsSession&)> action) {
  asio::post(ioc, [this, action = std::move(action)] {
    std::erase_if(sockets, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : sockets)
      if (auto s = weak.lock()) action(*s);
  });
}

void ContentApiStandin::Impl::tick_player_count() {
  count_timer.expires_after(options.player_count_interval);
  count_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    std::uniform_int_distribution<int> step(-12, 15);
    const auto next = static_cast<std::int64_t>(demo_count) + step(rng);
    demo_count = static_cast<std::uint64_t>(std::clamp<std::int64_t>(next, 40, 900));
    const std::string frame = nlohmann::json{{"type", "playerCount"}, {"value", demo_count}}.dump();
    std::erase_if(sockets, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : sockets)
      if (auto s = weak.lock()) s->send(WsSession::Kind::Text, frame);
    tick_player_count();
  });
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = ascii::lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

ContentApiStandin::ContentApiStandin(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->start();
}

ContentApiStandin::ContentApiStandin() : ContentApiStandin(Options{}) {}

ContentApiStandin::~ContentApiStandin() { impl_->shutdown(); }

std::uint16_t ContentApiStandin::port() const { return impl_->port; }

void ContentApiStandin::set_game_release(const std::string& channel, std::string version, std::string archive) {
  std::lock_guard lock(impl_->mutex);
  const std::string digest = sha256_hex(archive);
  impl_->games[channel] =
      Impl::Game{std::move(version), std::make_shared<const std::string>(std::move(archive)), digest};
}

std::string ContentApiStandin::game_version(const std::string& channel) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->games.at(channel).version;
}

std::string ContentApiStandin::game_archive(const std::string& channel) const {
  std::lock_guard lock(impl_->mutex);
  return *impl_->games.at(channel).archive;
}

std::string ContentApiStandin::game_sha256(const std::string& channel) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->games.at(channel).sha256;
}

void ContentApiStandin::set_offer_sha256(bool offer) {
  std::lock_guard lock(impl_->mutex);
  impl_->offer_sha256 = offer;
}

void ContentApiStandin::set_archive_faults(ArchiveFaults faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->archive_faults = std::move(faults);
}

std::string ContentApiStandin::base_url() const { return impl_->base_url(); }

std::string ContentApiStandin::tls_base_url() const { return impl_->tls_base_url(); }

void ContentApiStandin::set_document(const std::string& name, Document document) {
  std::lock_guard lock(impl_->mutex);
  impl_->documents[name] = std::move(document);
}

void ContentApiStandin::set_answer(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = std::move(answer);
}

void ContentApiStandin::clear_answer(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers.erase(path);
}

void ContentApiStandin::set_misbehaviour(const std::string& path, Misbehaviour misbehaviour) {
  std::lock_guard lock(impl_->mutex);
  impl_->misbehaviours[path] = misbehaviour;
}

std::uint64_t ContentApiStandin::filler_bytes_sent() const { return impl_->filler_sent.load(); }

std::vector<RecordedRequest> ContentApiStandin::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t ContentApiStandin::request_count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::count_if(impl_->requests.begin(), impl_->requests.end(), [&](const auto& r) { return r.path() == path; }));
}

void ContentApiStandin::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

void ContentApiStandin::set_socket_mode(SocketMode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->socket_mode = mode;
}

std::vector<std::string> ContentApiStandin::received_texts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->texts;
}

bool ContentApiStandin::wait_for_texts(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->texts.size() >= count; });
}

std::size_t ContentApiStandin::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool ContentApiStandin::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->connections >= count; });
}

std::size_t ContentApiStandin::open_sockets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

bool ContentApiStandin::wait_for_open_sockets(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->open == count; });
}

std::size_t ContentApiStandin::pings_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pings;
}

bool ContentApiStandin::wait_for_pings(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->pings >= count; });
}

void ContentApiStandin::push(const std::string& type, const nlohmann::json& value) {
  push_text(nlohmann::json{{"type", type}, {"value", value}}.dump());
}

void ContentApiStandin::push_text(std::string text) {
  impl_->broadcast([text = std::move(text)](WsSession& s) { s.send(WsSession::Kind::Text, text); });
}

void ContentApiStandin::push_binary(std::string bytes) {
  impl_->broadcast([bytes = std::move(bytes)](WsSession& s) { s.send(WsSession::Kind::Binary, bytes); });
}

void ContentApiStandin::ping_clients() {
  impl_->broadcast([](WsSession& s) { s.send(WsSession::Kind::Ping, {}); });
}

void ContentApiStandin::close_sockets() {
  impl_->broadcast([](WsSession& s) { s.send(WsSession::Kind::Close, {}); });
}

void ContentApiStandin::drop_sockets() {
  impl_->broadcast([](WsSession& s) { s.drop(); });
}

}  // namespace ql::standin

#include "commands/utils/ws/live_status.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "lib/event_names.hpp"
#include "lib/json_reader.hpp"
#include "lib/task_runtime.hpp"
#include "lib/timings.hpp"
#include "platform/tls_roots.hpp"

namespace ql {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Frames larger than this end the connection.
constexpr std::size_t kMaxFrame = 1024u * 1024u;

void log_to_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void emit_quietly(AppHandle& app, const std::string& event, PageValue payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
    // A failure to emit is ignored.
  }
}

enum class Outcome { TimedOut, Failed, Ended, Stopped };

struct Context {
  AppHandle& app;
  PresenceState& presence;
  std::atomic<std::uint64_t>& count;
  const Timings& timings;
  const std::function<void(std::string_view)>& log;
  const NameLookup& lookup;
};

// Where a name lookup running on the blocking pool delivers its answer: the attempt's io_context while
// the attempt waits for it, nothing once the attempt has ended (the lookup may outlive it).
struct LookupSlot {
  std::mutex mutex;
  asio::io_context* ioc = nullptr;
};

using LookupResult = std::expected<std::vector<std::string>, std::string>;

// One connection attempt and, when it succeeds, the connection's life. Runs on one io_context thread;
// every handler checks `ended_` first, because closing the socket completes the pending operations.
template <class NextLayer>
class Session : public std::enable_shared_from_this<Session<NextLayer>> {
 public:
  template <class... Args>
  Session(asio::io_context& ioc, Context context, WebSocketTarget target, Args&&... layer_args)
      : ioc_(ioc),
        context_(context),
        target_(std::move(target)),
        lookup_slot_(std::make_shared<LookupSlot>()),
        ws_(std::forward<Args>(layer_args)...),
        deadline_(ioc),
        ping_timer_(ioc) {}

  ~Session() {
    unsubscribe();
    detach_lookup();
  }

  void start() {
    if (ended_) return;
    auto self = this->shared_from_this();
    deadline_.expires_after(context_.timings.ws_connect_timeout);
    deadline_.async_wait([self](beast::error_code ec) {
      if (ec || self->ended_ || self->connected_) return;
      self->timed_out_ = true;
      self->finish(Outcome::TimedOut);
    });
    // The lookup runs on the blocking pool, not on this io_context: a resolver that hangs then holds
    // only that worker, and the deadline above still ends the attempt.
    lookup_slot_->ioc = &ioc_;
    std::weak_ptr<Session> weak = self;
    auto run_lookup = [slot = lookup_slot_, lookup = context_.lookup, host = target_.host, port = target_.port,
                       weak]() {
      LookupResult result = std::unexpected(std::string("name lookup failed"));
      try {
        result = lookup(host, port);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
      std::lock_guard lock(slot->mutex);
      if (slot->ioc == nullptr) return;
      asio::post(*slot->ioc, [weak, result = std::move(result)] {
        if (auto session = weak.lock()) session->on_resolved(result);
      });
    };
    try {
      context_.app.runtime().spawn_blocking(std::move(run_lookup));
    } catch (const std::exception& e) {
      failure_ = e.what();
      finish(Outcome::Failed);
    }
  }

  // Ends the session from outside (a stop request); safe to post at any time.
  void stop() { finish(Outcome::Stopped); }

  // Ends the session after one of its handlers threw: an open connection ends as any other does, an
  // attempt fails with the exception's text.
  void abandon(std::string reason) {
    if (ended_) return;
    if (!connected_) failure_ = std::move(reason);
    finish(connected_ ? Outcome::Ended : Outcome::Failed);
  }

  Outcome outcome() const { return outcome_; }
  const std::string& failure() const { return failure_; }
  bool was_connected() const { return connected_; }

 private:
  struct Frame {
    bool ping = false;
    std::string text;
  };

  void on_resolved(const LookupResult& result) {
    if (ended_) return;
    if (!result) {
      if (timed_out_) return finish(Outcome::TimedOut);
      failure_ = result.error();
      return finish(Outcome::Failed);
    }
    unsigned short port = 0;
    std::from_chars(target_.port.data(), target_.port.data() + target_.port.size(), port);
    std::vector<tcp::endpoint> endpoints;
    for (const auto& text : *result) {
      beast::error_code ec;
      const auto address = asio::ip::make_address(text, ec);
      if (!ec) endpoints.emplace_back(address, port);
    }
    if (endpoints.empty()) {
      failure_ = "no address for " + target_.host;
      return finish(Outcome::Failed);
    }
    auto self = this->shared_from_this();
    asio::async_connect(beast::get_lowest_layer(ws_), endpoints, [self](beast::error_code ec, const tcp::endpoint&) {
      if (self->ended_) return;
      if (ec) return self->fail(ec);
      self->secure();
    });
  }

  void detach_lookup() {
    std::lock_guard lock(lookup_slot_->mutex);
    lookup_slot_->ioc = nullptr;
  }

  void secure() {
    if constexpr (std::is_same_v<NextLayer, tcp::socket>) {
      handshake();
    } else {
      auto self = this->shared_from_this();
      auto& tls = ws_.next_layer();
      beast::error_code ec;
      boost::asio::ip::make_address(target_.host, ec);
      if (ec && !SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str())) {
        return fail(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      tls.set_verify_mode(asio::ssl::verify_peer);
      tls.set_verify_callback(asio::ssl::host_name_verification(target_.host));
      tls.async_handshake(asio::ssl::stream_base::client, [self](beast::error_code ec2) {
        if (self->ended_) return;
        if (ec2) return self->fail(ec2);
        self->handshake();
      });
    }
  }

  void handshake() {
    auto self = this->shared_from_this();
    ws_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.read_message_max(kMaxFrame);
    ws_.async_handshake(target_.host_header, target_.path, [self](beast::error_code ec) {
      if (self->ended_) return;
      if (ec) return self->fail(ec);
      self->on_connected();
    });
  }

  void on_connected() {
    connected_ = true;
    deadline_.cancel();
    emit_quietly(context_.app, event::kApiConnected, nullptr);

    const auto now = Clock::now();
    last_traffic_ = now;
    next_ping_ = now + context_.timings.ws_ping_interval;
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { last_traffic_ = Clock::now(); });

    std::weak_ptr<Session> weak = this->shared_from_this();
    subscription_ = context_.presence.subscribe([ioc = &ioc_, weak] {
      asio::post(*ioc, [weak] {
        if (auto self = weak.lock()) self->on_presence_changed();
      });
    });
    subscribed_ = true;
    on_presence_changed();

    schedule_ping();
    read();
  }

  void on_presence_changed() {
    if (ended_) return;
    const auto snapshot = context_.presence.read();
    if (snapshot.generation == seen_generation_) return;
    seen_generation_ = snapshot.generation;
    if (snapshot.value) send(Frame{false, build_hello_message(*snapshot.value)});
  }

  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
      if (self->ended_) return;
      if (ec) return self->finish(Outcome::Ended);
      self->last_traffic_ = Clock::now();
      if (self->ws_.got_text()) {
        const std::string text = beast::buffers_to_string(self->buffer_.data());
        // Read with the strict reader's depth bound: a push nested too deep is ignored like any
        // other unreadable one.
        if (auto message = json_reader::parse_ordered_document(text)) {
          handle_server_push(self->context_.app, *message, self->context_.count);
        }
      }
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void schedule_ping() {
    auto self = this->shared_from_this();
    ping_timer_.expires_at(next_ping_);
    ping_timer_.async_wait([self](beast::error_code ec) {
      if (ec || self->ended_) return;
      const auto now = Clock::now();
      if (now - self->last_traffic_ > self->context_.timings.ws_silence_limit) {
        // The log's fixed wording names the product's limit; tests shorten the limit, not the text.
        self->context_.log("[WS] No traffic for 60s, reconnecting");
        return self->finish(Outcome::Ended);
      }
      self->send(Frame{true, {}});
      self->next_ping_ = now + self->context_.timings.ws_ping_interval;
      self->schedule_ping();
    });
  }

  // One write at a time: frames wait their turn here.
  void send(Frame frame) {
    outbox_.push_back(std::move(frame));
    if (!writing_) write_next();
  }

  void write_next() {
    if (outbox_.empty() || ended_) return;
    writing_ = true;
    auto self = this->shared_from_this();
    auto done = [self](beast::error_code ec, std::size_t = 0) {
      self->writing_ = false;
      if (self->ended_) return;
      if (ec) return self->finish(Outcome::Ended);
      self->outbox_.pop_front();
      self->write_next();
    };
    Frame& frame = outbox_.front();
    if (frame.ping) {
      ws_.async_ping({}, [done](beast::error_code ec) { done(ec); });
    } else {
      ws_.text(true);
      ws_.async_write(asio::buffer(frame.text), done);
    }
  }

  void fail(beast::error_code ec) {
    if (timed_out_) return finish(Outcome::TimedOut);
    failure_ = ec.message();
    finish(Outcome::Failed);
  }

  // Drops the connection without a closing handshake; pending operations complete as aborted.
  void finish(Outcome outcome) {
    if (ended_) return;
    ended_ = true;
    outcome_ = outcome;
    unsubscribe();
    beast::error_code ignored;
    deadline_.cancel();
    ping_timer_.cancel();
    detach_lookup();
    beast::get_lowest_layer(ws_).close(ignored);
  }

  void unsubscribe() {
    if (subscribed_) {
      subscribed_ = false;
      context_.presence.unsubscribe(subscription_);
    }
  }

 private:
  asio::io_context& ioc_;
  Context context_;
  WebSocketTarget target_;
  std::shared_ptr<LookupSlot> lookup_slot_;
  websocket::stream<NextLayer> ws_;
  asio::steady_timer deadline_;
  asio::steady_timer ping_timer_;
  beast::flat_buffer buffer_;
  std::deque<Frame> outbox_;
  bool writing_ = false;
  bool ended_ = false;
  bool connected_ = false;
  bool timed_out_ = false;
  bool subscribed_ = false;
  std::uint64_t subscription_ = 0;
  std::uint64_t seen_generation_ = 0;
  Outcome outcome_ = Outcome::Failed;
  std::string failure_;
  Clock::time_point last_traffic_{};
  Clock::time_point next_ping_{};
};

// Where a stop request finds the attempt that is running.
struct StopSlot {
  std::mutex mutex;
  std::function<void()> stop_current;
};

template <class NextLayer, class... Args>
std::pair<Outcome, std::string> run_session(asio::io_context& ioc, Context context, const WebSocketTarget& target,
                                            StopSlot& slot, const std::stop_token& stop, Args&&... layer_args) {
  auto session = std::make_shared<Session<NextLayer>>(ioc, context, target, std::forward<Args>(layer_args)...);
  {
    std::lock_guard lock(slot.mutex);
    std::weak_ptr<Session<NextLayer>> weak = session;
    slot.stop_current = [&ioc, weak] {
      asio::post(ioc, [weak] {
        if (auto s = weak.lock()) s->stop();
      });
    };
  }
  if (stop.stop_requested()) session->stop();
  bool started = false;
  for (;;) {
    try {
      if (!started) {
        started = true;
        session->start();
      }
      ioc.run();
      break;
    } catch (const std::exception& e) {
      // A throwing handler must not skip the connection's end (the count back to 0) nor leave the stop
      // slot pointing at this io_context: end the session and let the rest drain.
      session->abandon(e.what());
    }
  }
  {
    std::lock_guard lock(slot.mutex);
    slot.stop_current = nullptr;
  }
  auto result = std::make_pair(session->outcome(), session->failure());
  if (session->was_connected() && result.first != Outcome::Stopped) result.first = Outcome::Ended;
  return result;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> system_name_lookup(const std::string& host,
                                                                        const std::string& port) {
  asio::io_context ioc(1);
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  const auto results = resolver.resolve(host, port, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<std::string> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

std::string websocket_url(std::string_view api_base) {
  std::string url(api_base);
  if (const auto at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
  url += "/socket";
  return url;
}

std::optional<WebSocketTarget> parse_websocket_url(std::string_view url) {
  WebSocketTarget target;
  if (url.starts_with("wss://")) {
    target.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  std::string path(slash == std::string_view::npos ? std::string_view("/") : url.substr(slash));
  if (path.front() != '/') path.insert(0, "/");
  if (const auto hash = path.find('#'); hash != std::string::npos) path.erase(hash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority, port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  const std::string default_port = target.tls ? "443" : "80";
  target.host = std::string(host);
  target.port = port.empty() ? default_port : std::string(port);
  target.path = std::move(path);
  target.host_header = authority.front() == '[' ? "[" + target.host + "]" : target.host;
  if (target.port != default_port) target.host_header += ":" + target.port;
  return target;
}

std::string build_hello_message(const Presence& presence) {
  nlohmann::ordered_json hello = nlohmann::ordered_json::object();
  hello["env"] = presence.env;
  hello["type"] = "hello";
  hello["version"] = presence.version;
  return hello.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void handle_server_push(AppHandle& app, const PageValue& message, std::atomic<std::uint64_t>& count) {
  if (!message.is_object()) return;
  PageValue value = nullptr;
  if (auto it = message.find("value"); it != message.end()) value = *it;
  const auto type_it = message.find("type");
  if (type_it == message.end() || !type_it->is_string()) return;
  const std::string& type = type_it->get_ref<const std::string&>();

  if (type == "playerCount") {
    const bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    const std::uint64_t players = whole ? value.get<std::uint64_t>() : 0;
    count.store(players);
    emit_quietly(app, event::kPlayerCount, players);
  } else if (type == "content_updated") {
    emit_quietly(app, event::kContentUpdated, std::move(value));
  } else if (type == "new_version_available") {
    emit_quietly(app, event::kGameUpdateAvailable, std::move(value));
  } else if (type == "launcher_update_available") {
    emit_quietly(app, event::kLauncherUpdateAvailable, std::move(value));
  }
}

void run_live_status(std::shared_ptr<AppHandle> app, LiveStatusOptions options) {
  PresenceState& presence = options.presence ? *options.presence : presence_state();
  std::atomic<std::uint64_t>& count = options.count ? *options.count : player_count();
  const std::function<void(std::string_view)> log =
      options.log ? options.log : std::function<void(std::string_view)>(&log_to_stderr);
  const Timings& timings = app->timings();
  const NameLookup lookup = options.lookup ? options.lookup : NameLookup(&system_name_lookup);
  const Context context{*app, presence, count, timings, log, lookup};

  StopSlot slot;
  std::mutex wait_mutex;
  std::condition_variable_any wait_cv;
  std::stop_callback on_stop(options.stop, [&slot] {
    std::lock_guard lock(slot.mutex);
    if (slot.stop_current) slot.stop_current();
  });

  // TLS peers are verified against the system's trusted authorities, with the host name.
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  for (const std::string& der : platform::system_root_certificates()) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    if (X509* root = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()))) {
      X509_STORE_add_cert(SSL_CTX_get_cert_store(tls.native_handle()), root);
      X509_free(root);
    }
  }
  tls.set_verify_mode(asio::ssl::verify_peer);

  Millis backoff = timings.ws_initial_backoff;
  while (!options.stop.stop_requested()) {
    std::pair<Outcome, std::string> result{Outcome::Failed, "invalid URL"};
    try {
      if (const auto target = parse_websocket_url(websocket_url(app->api_base_url()))) {
        asio::io_context ioc(1);
        if (target->tls) {
          result = run_session<asio::ssl::stream<tcp::socket>>(ioc, context, *target, slot, options.stop, ioc, tls);
        } else {
          result = run_session<tcp::socket>(ioc, context, *target, slot, options.stop, ioc);
        }
      }
    } catch (const std::exception& e) {
      result = {Outcome::Failed, e.what()};
    }

    switch (result.first) {
      case Outcome::Stopped:
        return;
      case Outcome::TimedOut:
        log("[WS] Connection timed out");
        break;
      case Outcome::Failed:
        log("[WS] Connection failed: " + result.second);
        break;
      case Outcome::Ended:
        backoff = timings.ws_initial_backoff;
        count.store(0);
        emit_quietly(*app, event::kPlayerCount, 0);
        break;
    }

    if (options.before_wait) options.before_wait(backoff);
    std::unique_lock lock(wait_mutex);
    wait_cv.wait_for(lock, options.stop, backoff, [] { return false; });
    if (options.stop.stop_requested()) return;
    backoff = std::min(backoff * 2, timings.ws_backoff_cap);
  }
}

void live_status_client(std::shared_ptr<AppHandle> app) {
  for (;;) {
    try {
      run_live_status(app);
    } catch (const std::exception& e) {
      log_to_stderr(std::string("[WS] ") + e.what());
    } catch (...) {
      log_to_stderr("[WS] unexpected failure");
    }
  }
}

}  // namespace ql

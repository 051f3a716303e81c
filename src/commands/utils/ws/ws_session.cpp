/*
 * `run_session` runs one attempt on a one-thread io_context, over plain TCP or a TLS stream.
 * `run_on_layer` publishes a stop hook in the StopSlot, starts the Session and runs the context
 * until no work is left. The Session chains its steps: deadline plus a name lookup on the blocking
 * pool, then `on_resolved`, connect, `secure`, the WebSocket `handshake`, and `on_connected`.
 * `on_connected` cancels the deadline, subscribes to presence, sends the hello, and starts the
 * ping and read loops. `finish` is the single exit: it marks `ended_`, cancels timers, drops the
 * subscription and lookup slot, and closes the socket, so every pending handler completes and
 * returns.
 */
#include "commands/utils/ws/ws_session.hpp"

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
#include <deque>
#include <mutex>

#include "lib/event_names.hpp"
#include "lib/json_reader.hpp"
#include "lib/task_runtime.hpp"

namespace ql::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Frames larger than this end the connection.
constexpr std::size_t kMaxFrame = 1024u * 1024u;

// Where a name lookup running on the blocking pool delivers its answer: the attempt's io_context while
// the attempt waits for it, nothing once the attempt has ended (the lookup may outlive it).
struct LookupSlot {
  // Guards `ioc`, so that the worker's check-and-post and `detach_lookup` never interleave.
  std::mutex mutex;
  asio::io_context* ioc = nullptr;
};

using LookupResult = std::expected<std::vector<std::string>, std::string>;

// One connection attempt and, when it succeeds, the connection's life. Runs on one io_context thread;
// every handler checks `ended_` first, because closing the socket completes the pending operations.
template <class NextLayer>
class Session : public std::enable_shared_from_this<Session<NextLayer>> {
 public:
  // `layer_args` build the stream's next layer: (ioc) for a TCP socket, (ioc, tls) for the TLS
  // stream. The slot is shared so the lookup worker can keep it past the session's life.
  template <class... Args>
  Session(asio::io_context& ioc, Context context, WebSocketTarget target, Args&&... layer_args)
      : ioc_(ioc),
        context_(context),
        target_(std::move(target)),
        lookup_slot_(std::make_shared<LookupSlot>()),
        ws_(std::forward<Args>(layer_args)...),
        deadline_(ioc),
        ping_timer_(ioc) {}

  // Runs even when `finish` never did, so no listener or lookup is left pointing at a destroyed
  // session.
  ~Session() {
    unsubscribe();
    detach_lookup();
  }

  void start() {
    if (ended_) return;
    auto self = this->shared_from_this();
    deadline_.expires_after(context_.timings.ws_connect_timeout);
    deadline_.async_wait([self](beast::error_code ec) {
      // A cancel from `on_connected` or `finish` arrives with `ec` set; `connected_` also covers a
      // timer that fired just before the connection opened.
      if (ec || self->ended_ || self->connected_) return;
      // Recorded before `finish`, so the outcome is TimedOut rather than the error the closed
      // socket produces.
      self->timed_out_ = true;
      self->finish(Outcome::TimedOut);
    });
    // The lookup runs on the blocking pool, not on this io_context: a resolver that hangs then holds
    // only that worker, and the deadline above still ends the attempt.
    lookup_slot_->ioc = &ioc_;
    // The worker holds only a weak pointer, so a hung lookup never keeps the session alive; its
    // late result is dropped.
    std::weak_ptr<Session> weak = self;
    auto run_lookup = [slot = lookup_slot_, lookup = context_.lookup, host = target_.host, port = target_.port,
                       weak]() {
      LookupResult result = std::unexpected(std::string("name lookup failed"));
      try {
        result = lookup(host, port);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
      // Holding the lock across the post means `detach_lookup`, which runs before the io_context
      // is destroyed, waits for a post in progress.
      std::lock_guard lock(slot->mutex);
      if (slot->ioc == nullptr) return;
      asio::post(*slot->ioc, [weak, result = std::move(result)] {
        if (auto session = weak.lock()) session->on_resolved(result);
      });
    };
    try {
      // If the pool refuses the task, the attempt fails at once with the thrown text; `finish`
      // also cancels the deadline.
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
    // Only an attempt records the reason; an open connection ends as Ended with no failure text.
    if (!connected_) failure_ = std::move(reason);
    finish(connected_ ? Outcome::Ended : Outcome::Failed);
  }

  Outcome outcome() const { return outcome_; }
  const std::string& failure() const { return failure_; }
  bool was_connected() const { return connected_; }
  Millis connected_for() const {
    if (!connected_) return Millis(0);
    // While open, this measures up to now; after `finish`, up to the moment it ended.
    return std::chrono::duration_cast<Millis>((ended_ ? ended_at_ : Clock::now()) - connected_at_);
  }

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
    // `from_chars` leaves `port` at 0 when the text does not parse.
    std::from_chars(target_.port.data(), target_.port.data() + target_.port.size(), port);
    std::vector<tcp::endpoint> endpoints;
    for (const auto& text : *result) {
      beast::error_code ec;
      // Texts that are not IP literals are skipped; the attempt fails only when none remain. For
      // example, {"::1", "x"} yields one endpoint.
      const auto address = asio::ip::make_address(text, ec);
      if (!ec) endpoints.emplace_back(address, port);
    }
    if (endpoints.empty()) {
      failure_ = "no address for " + target_.host;
      return finish(Outcome::Failed);
    }
    auto self = this->shared_from_this();
    // `async_connect` tries the endpoints in order and completes with the first that connects.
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
      // SNI is set only for host names, since an IP literal parses without error. A failed
      // `SSL_set_tlsext_host_name` reports OpenSSL's queued error.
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
    // Beast's own handshake and idle timeouts and keep-alive pings are off. The connect deadline
    // and the ping loop's silence limit take their place.
    ws_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    // A message over kMaxFrame fails the read, which ends the connection.
    ws_.read_message_max(kMaxFrame);
    ws_.async_handshake(target_.host_header, target_.path, [self](beast::error_code ec) {
      if (self->ended_) return;
      if (ec) return self->fail(ec);
      self->on_connected();
    });
  }

  void on_connected() {
    connected_ = true;
    connected_at_ = Clock::now();
    deadline_.cancel();
    emit_quietly(context_.app, event::kApiConnected, nullptr);

    const auto now = Clock::now();
    last_traffic_ = now;
    next_ping_ = now + context_.timings.ws_ping_interval;
    // Control frames, pongs included, count as traffic, so a server answering pings keeps the
    // silence check satisfied.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { last_traffic_ = Clock::now(); });

    std::weak_ptr<Session> weak = this->shared_from_this();
    // The listener runs on the storing thread under the cell's lock, so it only posts. The weak
    // pointer turns a post that lands after the session is gone into nothing.
    subscription_ = context_.presence.subscribe([ioc = &ioc_, weak] {
      asio::post(*ioc, [weak] {
        if (auto self = weak.lock()) self->on_presence_changed();
      });
    });
    subscribed_ = true;
    // Sends the hello for a presence stored before connecting: `seen_generation_` starts at 0, so
    // any stored generation (≥1) differs. With nothing stored yet, no hello is sent.
    on_presence_changed();

    schedule_ping();
    read();
  }

  void on_presence_changed() {
    if (ended_) return;
    const auto snapshot = context_.presence.read();
    // Collapses bursts: two stores post two calls. The first reads generation 2 and sends the
    // latest pair; the second sees 2 again and returns.
    if (snapshot.generation == seen_generation_) return;
    seen_generation_ = snapshot.generation;
    if (snapshot.value) send(Frame{false, build_hello_message(*snapshot.value)});
  }

  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
      if (self->ended_) return;
      // Any read error, a server close included, ends the connection as Ended.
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
      // The whole buffer is consumed, so each read starts empty; binary messages are discarded
      // unread.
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
      // With a 20 s interval and a 60 s limit, a server that stays silent, pongs included, is
      // dropped at the first tick past 60 s since its last frame.
      if (now - self->last_traffic_ > self->context_.timings.ws_silence_limit) {
        // The log's fixed wording names the product's limit; tests shorten the limit, not the text.
        self->context_.log("[WS] No traffic for 60s, reconnecting");
        return self->finish(Outcome::Ended);
      }
      self->send(Frame{true, {}});
      // The next ping is timed from this tick, not from the previous schedule.
      self->next_ping_ = now + self->context_.timings.ws_ping_interval;
      self->schedule_ping();
    });
  }

  // One write at a time: frames wait their turn here.
  void send(Frame frame) {
    // Beast allows one write at a time, pings included, so frames queue here and `write_next`
    // sends them in order.
    outbox_.push_back(std::move(frame));
    if (!writing_) write_next();
  }

  void write_next() {
    if (outbox_.empty() || ended_) return;
    writing_ = true;
    auto self = this->shared_from_this();
    auto done = [self](beast::error_code ec, std::size_t = 0) {
      // Cleared before the `ended_` check, so `writing_` is never left set after a write
      // completes.
      self->writing_ = false;
      if (self->ended_) return;
      if (ec) return self->finish(Outcome::Ended);
      // A frame leaves the queue only after its write completes. `push_back` on a deque keeps
      // references to existing elements valid, so the buffer into the front frame survives new
      // sends.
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
    // Idempotent: the first outcome wins, and later calls (a stop after a failure, say) do
    // nothing.
    if (ended_) return;
    ended_ = true;
    ended_at_ = Clock::now();
    outcome_ = outcome;
    // Unsubscribing first stops new presence posts before the socket closes.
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
  // Stays Failed unless `finish` records another outcome.
  Outcome outcome_ = Outcome::Failed;
  std::string failure_;
  Clock::time_point connected_at_{};
  Clock::time_point ended_at_{};
  Clock::time_point last_traffic_{};
  Clock::time_point next_ping_{};
};

template <class NextLayer, class... Args>
AttemptEnd run_on_layer(asio::io_context& ioc, Context context, const WebSocketTarget& target, StopSlot& slot,
                        const std::stop_token& stop, Args&&... layer_args) {
  // Handlers hold their own shared copies; this one keeps the session alive until its results are
  // read below.
  auto session = std::make_shared<Session<NextLayer>>(ioc, context, target, std::forward<Args>(layer_args)...);
  {
    std::lock_guard lock(slot.mutex);
    std::weak_ptr<Session<NextLayer>> weak = session;
    // Callable from any thread: it posts to the io_context, and the weak pointer makes a late stop
    // do nothing.
    slot.stop_current = [&ioc, weak] {
      asio::post(ioc, [weak] {
        if (auto s = weak.lock()) s->stop();
      });
    };
  }
  // Covers a stop requested before the hook was published; `start` then returns at once because
  // `ended_` is set.
  if (stop.stop_requested()) session->stop();
  bool started = false;
  // `started` keeps `start` to a single call. After a throw the loop only resumes `ioc.run()`,
  // letting the aborted handlers drain.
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
    // Cleared before the io_context is destroyed, so a later stop request finds no hook and posts
    // nowhere.
    slot.stop_current = nullptr;
  }
  AttemptEnd end{session->outcome(), session->failure(), session->connected_for()};
  // A connection that opened reports Ended whatever `finish` recorded, unless it was stopped.
  if (session->was_connected() && end.outcome != Outcome::Stopped) end.outcome = Outcome::Ended;
  return end;
}

}  // namespace

AttemptEnd run_session(Context context, const WebSocketTarget& target, asio::ssl::context& tls, StopSlot& slot,
                       const std::stop_token& stop) {
  // Concurrency hint 1: only this thread runs the context, so the Session needs no locking of its
  // own.
  asio::io_context ioc(1);
  if (target.tls) return run_on_layer<asio::ssl::stream<tcp::socket>>(ioc, context, target, slot, stop, ioc, tls);
  return run_on_layer<tcp::socket>(ioc, context, target, slot, stop, ioc);
}

}  // namespace ql::ws

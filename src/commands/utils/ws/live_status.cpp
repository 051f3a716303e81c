#include "commands/utils/ws/live_status.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "commands/utils/ws/ws_session.hpp"
#include "lib/event_names.hpp"
#include "lib/json_reader.hpp"
#include "lib/path_text.hpp"
#include "lib/timings.hpp"
#include "lib/url.hpp"
#include "platform/tls_trust.hpp"

namespace ql {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ws::emit_quietly;
using ws::Outcome;

void log_to_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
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

std::expected<WebSocketTarget, std::string> parse_websocket_url(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (parsed->scheme != "ws" && parsed->scheme != "wss") return std::unexpected("not a ws or wss address");
  // The handshake has no place for credentials.
  if (parsed->user_info) return std::unexpected("user info in the address");
  WebSocketTarget target;
  target.tls = parsed->scheme == "wss";
  target.host = parsed->host;
  target.port = std::to_string(*parsed->port_or_default());
  target.path = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) target.path += "?" + *parsed->query;
  target.host_header = parsed->bracketed_host();
  if (parsed->port && parsed->port != url::default_port(parsed->scheme)) target.host_header += ":" + target.port;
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

// NOLINTNEXTLINE(performance-unnecessary-value-param): a thread's entry, holding its own share of the handle.
void run_live_status(std::shared_ptr<AppHandle> app, LiveStatusOptions options) {
  PresenceState& presence = options.presence ? *options.presence : presence_state();
  std::atomic<std::uint64_t>& count = options.count ? *options.count : player_count();
  const std::function<void(std::string_view)> log =
      options.log ? options.log : std::function<void(std::string_view)>(&log_to_stderr);
  const Timings& timings = app->timings();
  const NameLookup lookup = options.lookup ? options.lookup : NameLookup(&system_name_lookup);
  const ws::Context context{*app, presence, count, timings, log, lookup};

  ws::StopSlot slot;
  std::mutex wait_mutex;
  std::condition_variable_any wait_cv;
  std::stop_callback on_stop(options.stop, [&slot] {
    std::lock_guard lock(slot.mutex);
    if (slot.stop_current) slot.stop_current();
  });

  // TLS peers are verified, with the host name, against the host's CA file or else the system's
  // trusted authorities, as the handle's trust gives them. Set up failing, the context's creation throws.
  (void)platform::prepare_tls_library();
  asio::ssl::context tls(asio::ssl::context::tls_client);
  X509_STORE* trusted = SSL_CTX_get_cert_store(tls.native_handle());
  if (const auto& ca_file = app->tls_ca_file()) {
    if (X509_STORE_load_file(trusted, path_to_utf8(*ca_file).c_str()) != 1)
      log("[WS] cannot read the CA file " + path_to_utf8(*ca_file));
    ERR_clear_error();
  } else if (const auto& system = app->capabilities().tls_trust) {
    system->add_system_roots(trusted);
  }
  tls.set_verify_mode(asio::ssl::verify_peer);

  Millis backoff = timings.ws_initial_backoff;
  while (!options.stop.stop_requested()) {
    ws::AttemptEnd result{Outcome::Failed, "invalid URL"};
    try {
      if (const auto target = parse_websocket_url(websocket_url(app->api_base_url()))) {
        result = ws::run_session(context, *target, tls, slot, options.stop);
      } else {
        result.failure += ": " + target.error();
      }
    } catch (const std::exception& e) {
      result = {Outcome::Failed, e.what()};
    }

    switch (result.outcome) {
      case Outcome::Stopped:
        return;
      case Outcome::TimedOut:
        log("[WS] Connection timed out");
        break;
      case Outcome::Failed:
        log("[WS] Connection failed: " + result.failure);
        break;
      case Outcome::Ended:
        // Only a connection that lived starts the back-off again: a server that ends each one at
        // once is asked as rarely as one that refuses them.
        if (result.connected_for >= timings.ws_stable_after) backoff = timings.ws_initial_backoff;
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

// NOLINTNEXTLINE(performance-unnecessary-value-param): a thread's entry, holding its own share of the handle.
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

#include "shell/bridge/bridge_host.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <fstream>
#include <map>
#include <memory>

#include "build_config.hpp"
#include "lib/try.hpp"
#include "shell/assets.hpp"
#include "shell/bridge/listed_pads.hpp"
#include "shell/headless/headless_host.hpp"
#include "shell/main_loop_post.hpp"
#include "shell/router.hpp"
#include "shell/updater/updater_plugin.hpp"

namespace ql::bridge {
namespace {

constexpr std::string_view kIpcPath = "/ipc";

// Compares a presented token with ours in a time that does not depend on where they differ.
bool same_token(std::string_view presented, std::string_view ours) {
  if (ours.empty() || presented.size() != ours.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    diff |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(ours[i]);
  return diff == 0;
}

// One page connected through the WebSocket. Only the server's set holds it strongly, on the main
// loop; answers that come later look it up through a weak pointer.
struct Peer {
  SoupWebsocketConnection* connection = nullptr;
  explicit Peer(SoupWebsocketConnection* c) : connection(static_cast<SoupWebsocketConnection*>(g_object_ref(c))) {}
  ~Peer() { g_object_unref(connection); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void send(const PageValue& frame) const {
    if (soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_OPEN) return;
    soup_websocket_connection_send_text(connection, shell::frame_text(frame).c_str());
  }
};

struct Server {
  std::uint16_t port = 0;
  std::string token;
  shell::PageOrigin origin;
  const shell::EmbeddedAssetTable* assets = nullptr;
  std::shared_ptr<shell::HeadlessHost> host;
  std::unique_ptr<shell::Router> router;
  std::map<SoupWebsocketConnection*, std::shared_ptr<Peer>> peers;
};

void refuse(SoupServerMessage* msg, guint status, const std::string& text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, text.data(), text.size());
}

RequestFacts facts_of(SoupServerMessage* msg, const char* path, GHashTable* query) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  RequestFacts facts;
  facts.path = path ? path : "";
  facts.host = soup_message_headers_get_one(headers, "Host");
  facts.origin = soup_message_headers_get_one(headers, "Origin");
  facts.token = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  return facts;
}

// The "token" of a message's query, for the handler that is not handed the parsed query.
std::string query_token(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  if (query == nullptr) return {};
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
  if (params == nullptr) return {};
  std::string token;
  if (const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "token"))) token = value;
  g_hash_table_unref(params);
  return token;
}

// Runs as soon as a request's headers are in, before any body or upgrade.
void early_check(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
  const auto* server = static_cast<Server*>(data);
  if (auto reason = refusal(facts_of(msg, path, query), server->port, server->token))
    refuse(msg, SOUP_STATUS_FORBIDDEN, *reason);
}

void serve_page(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
  const auto* server = static_cast<Server*>(data);
  if (auto reason = refusal(facts_of(msg, path, query), server->port, server->token)) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, *reason);
    return;
  }
  const std::string_view method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") {
    refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET and HEAD");
    return;
  }
  if (std::string_view(path) == kIpcPath) {
    refuse(msg, SOUP_STATUS_BAD_REQUEST, "WebSocket only");
    return;
  }
  const shell::PageResponse response = shell::serve_page_request(*server->assets, path, server->origin);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : response.headers) soup_message_headers_replace(out, name.c_str(), value.c_str());
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
  soup_server_message_set_response(msg, response.content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                   response.body.size());
}

void on_message(SoupWebsocketConnection* connection, gint type, GBytes* message, gpointer data) {
  auto* server = static_cast<Server*>(data);
  const auto found = server->peers.find(connection);
  if (found == server->peers.end()) return;
  const std::shared_ptr<Peer> peer = found->second;
  const std::weak_ptr<Peer> weak = peer;

  if (type != SOUP_WEBSOCKET_DATA_TEXT) {
    std::fprintf(stderr, "[bridge] binary frame ignored\n");
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  auto call = shell::parse_call_frame_text(std::string_view(bytes ? bytes : "", size));
  if (!call) {
    if (call.error().id.is_null()) {
      std::fprintf(stderr, "[bridge] unreadable frame: %s\n", call.error().message.c_str());
    } else {
      peer->send(shell::reply_frame(call.error().id, false, call.error().message));
    }
    return;
  }

  Request request;
  request.name = std::move(call->cmd);
  request.args = std::move(call->args);
  request.app = server->host;
  request.resolver = Resolver([weak, id = call->id, host = server->host](bool ok, PageValue value) {
    host->run_on_event_loop([weak, id, ok, value = std::move(value)]() mutable {
      if (const auto p = weak.lock()) p->send(shell::reply_frame(id, ok, std::move(value)));
    });
  });
  server->router->route(std::move(request), shell::Caller{}, *server->host);
}

void on_closed(SoupWebsocketConnection* connection, gpointer data) {
  auto* server = static_cast<Server*>(data);
  server->peers.erase(connection);
  // The page went away with its subscriptions.
  if (server->peers.empty()) server->host->listeners().clear();
}

void on_websocket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* connection,
                  gpointer data) {
  auto* server = static_cast<Server*>(data);
  // The early check has refused these already; an upgrade that got here anyway is closed unused.
  RequestFacts facts = facts_of(msg, path, nullptr);
  const std::string token = query_token(msg);
  facts.token = token.c_str();
  if (facts.path != kIpcPath || refusal(facts, server->port, server->token)) {
    std::fprintf(stderr, "[bridge] refused WebSocket on %s\n",
                 facts.path.empty() ? "?" : std::string(facts.path).c_str());
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  server->peers.emplace(connection, std::make_shared<Peer>(connection));
  g_signal_connect(connection, "message", G_CALLBACK(on_message), server);
  g_signal_connect(connection, "closed", G_CALLBACK(on_closed), server);
}

// The product's updater, pointed at what the config names. An update replaces only the configured
// file, never the bridge itself, and the bridge reports the restart instead of starting anything.
std::shared_ptr<shell::updater::Updater> bridge_updater(const BridgeConfig& config, const shell::UpdaterConfig& product,
                                                        const std::string& api_base_url) {
  auto settings = shell::updater::product_settings(product, config.timings);
  settings.endpoint = config.updater_endpoint.value_or(api_base_url + "/launcher/updater.json");
  if (config.updater_pubkey) settings.pubkey = *config.updater_pubkey;
  if (config.tls_ca_file) settings.ca_file = *config.tls_ca_file;
  if (config.updater_install_target) settings.install_target = *config.updater_install_target;
  settings.may_replace_running_executable = false;
  settings.restart = [](const std::filesystem::path& installed) -> shell::updater::Outcome<void> {
    std::fprintf(stderr, "[bridge] restart %s\n", installed.c_str());
    std::fflush(stderr);
    return {};
  };
  return std::make_shared<shell::updater::Updater>(std::move(settings));
}

// The run settings as the headless host takes them, with what the config replaces.
shell::HeadlessOptions headless_options(RunSettings settings, const BridgeConfig& config) {
  shell::HeadlessOptions options;
  options.env = std::shared_ptr<const EnvSource>(settings.env ? settings.env : &process_env(), [](const EnvSource*) {});
  options.app_data_dir = std::move(settings.app_data_dir);
  options.runtime = std::move(settings.runtime);
  options.api_base_url = config.api_base_url.value_or(std::move(settings.api_base_url));
  options.connectivity_url = config.connectivity_url.value_or(std::move(settings.connectivity_url));
  options.timings = config.timings;
  options.capabilities = std::move(settings.capabilities);
  if (config.pads) options.capabilities.pads = make_listed_pads(*config.pads);
  return options;
}

}  // namespace

shell::HeadlessOptions bridge_host_options(shell::HeadlessOptions options) {
  shell::VirtualWindowOptions window;
  // A plain 1920 x 1080 screen with a 40-pixel panel at the bottom.
  Monitor screen;
  screen.name = "virtual";
  screen.width = 1920;
  screen.height = 1080;
  screen.work_width = 1920;
  screen.work_height = 1040;
  screen.scale_factor = 1.0;
  window.current_monitor = std::optional<Monitor>(screen);
  window.primary_monitor = window.current_monitor;
  options.window = window;
  options.log_opened = true;
  // Nothing reads the record here: a page that pushes large events for hours must not grow it.
  options.record_limit = 64;
  options.post = [](std::function<void()> work) { shell::post_to_main_loop(std::move(work)); };
  return options;
}

std::optional<std::string> refusal(const RequestFacts& facts, std::uint16_t port, std::string_view token) {
  const std::string own_host = "127.0.0.1:" + std::to_string(port);
  if (!facts.host || facts.host != own_host) return "wrong Host";
  // Soup hands every path that merely begins with "/ipc" ("/ipcx", "/ipc;x", "/ipc/x") to the
  // WebSocket handler as well; only "/ipc" itself is the command bridge, and nothing else may be
  // reached through it.
  if (!facts.path.starts_with(kIpcPath)) return std::nullopt;
  if (facts.path != kIpcPath) return "not the IPC path";
  if (!facts.origin || facts.origin != "http://" + own_host) return "foreign Origin";
  if (!facts.token || !same_token(facts.token, token)) return "wrong or missing token";
  return std::nullopt;
}

std::expected<std::string, std::string> random_token() {
  unsigned char bytes[32];
  std::ifstream in("/dev/urandom", std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
    return std::unexpected(std::string("cannot read /dev/urandom"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::expected<void, std::string> BridgeHost::run(shell::ApplicationContext context, shell::AppBuilder builder) {
  auto token = QL_TRY(random_token());

  // Lives until the process ends: detached tasks may still answer through it.
  auto* server = new Server;
  server->token = token;
  server->assets = context.assets ? context.assets : &shell::embedded_assets();
  auto options = bridge_host_options(headless_options(std::move(settings_), config_));
  options.updater = bridge_updater(config_, context.updater, options.api_base_url);
  server->host = std::make_shared<shell::HeadlessHost>(std::move(options));
  for (const auto& answer : config_.dialog_answers.open) server->host->script_open_answer(answer);
  for (const bool answer : config_.dialog_answers.ask) server->host->script_message_answer(answer);
  server->router = std::make_unique<shell::Router>(*new shell::PagePermissions(std::move(context.permissions)),
                                                   std::move(builder.plugins), std::move(builder.handler));
  server->host->set_event_sink([server](const PageValue& frame) {
    for (const auto& [connection, peer] : server->peers) peer->send(frame);
  });

  SoupServer* soup = soup_server_new("server-header", "quillomarch-bridge", nullptr);
  soup_server_add_early_handler(soup, nullptr, early_check, server, nullptr);
  soup_server_add_early_handler(soup, std::string(kIpcPath).c_str(), early_check, server, nullptr);
  soup_server_add_handler(soup, nullptr, serve_page, server, nullptr);
  soup_server_add_websocket_handler(soup, std::string(kIpcPath).c_str(), nullptr, nullptr, on_websocket, server,
                                    nullptr);

  GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
  GSocketAddress* address = g_inet_socket_address_new(loopback, config_.port);
  GError* error = nullptr;
  const gboolean listening = soup_server_listen(soup, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!listening) {
    std::string text =
        "cannot listen on 127.0.0.1:" + std::to_string(config_.port) + ": " + (error ? error->message : "");
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  GSList* uris = soup_server_get_uris(soup);
  server->port = uris ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : config_.port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  server->origin.origin = "http://127.0.0.1:" + std::to_string(server->port);
  server->origin.api_origin = shell::url_origin(server->host->api_base_url());

  // The setup step runs first once the loop turns, before any request is read.
  shell::post_to_main_loop(
      [setup = std::move(builder.setup), server] {
        if (setup) setup(server->host);
      },
      G_PRIORITY_HIGH);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);

  std::fprintf(announce_, "bridge listening on %s/?token=%s\n", server->origin.origin.c_str(), server->token.c_str());
  std::fflush(announce_);

  g_main_loop_run(loop);
  soup_server_disconnect(soup);
  return {};
}

}  // namespace ql::bridge

#pragma once
// The live-status channel: one WebSocket connection to the content API for the launcher's whole life.
// It announces the presence, keeps the player count and forwards the server's update notices as events.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/utils/ws/presence.hpp"
#include "lib/app_handle.hpp"
#include "lib/timings.hpp"

namespace ql {

// The base with its first "http" replaced by "ws", then "/socket".
std::string websocket_url(std::string_view api_base);

struct WebSocketTarget {
  bool tls = false;
  std::string host;         // without brackets, for name resolution and certificate checks
  std::string port;         // always set ("80"/"443" by default)
  std::string path;         // starts with "/"
  std::string host_header;  // host[:port] as the handshake sends it
};

// ws:// or wss:// URLs without user info; the reason for refusing anything else.
std::expected<WebSocketTarget, std::string> parse_websocket_url(std::string_view url);

// {"env","type":"hello","version"} as compact JSON, keys in that order.
std::string build_hello_message(const Presence& presence);

// Acts on one pushed JSON value: "playerCount" stores and emits the count (0 unless a non-negative
// whole number); "content_updated", "new_version_available" and "launcher_update_available" emit their
// events with the push's value. Anything else is ignored.
void handle_server_push(AppHandle& app, const PageValue& message, std::atomic<std::uint64_t>& count);

// Looks a host name up: its addresses as text, or the failure's text. It may block for long; the
// channel runs it on the blocking pool and its connect time-out bounds the wait for it.
using NameLookup = std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host,
                                                                                      const std::string& port)>;

// The system's resolver.
std::expected<std::vector<std::string>, std::string> system_name_lookup(const std::string& host,
                                                                        const std::string& port);

struct LiveStatusOptions {
  PresenceState* presence = nullptr;            // the process-wide cell when null
  std::atomic<std::uint64_t>* count = nullptr;  // the process-wide count when null
  std::function<void(std::string_view)> log;    // one line, without its line feed; standard error when empty
  std::stop_token stop;                         // only tests stop the channel
  std::function<void(Millis)> before_wait;      // told each back-off delay before it is waited
  NameLookup lookup;                            // system_name_lookup when empty
};

// Connects, reconnects with back-off, and runs until `options.stop` is requested.
void run_live_status(std::shared_ptr<AppHandle> app, LiveStatusOptions options = {});

// The background task the setup step starts: the process-wide state, never returns.
void live_status_client(std::shared_ptr<AppHandle> app);

}  // namespace ql

#pragma once
// The test bridge's loopback server: the embedded page over HTTP and the page's command socket
// ("/ipc") over one WebSocket, on an Asio event loop. Every request passes the bridge's checks first.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/timings.hpp"
#include "shell/assets.hpp"
#include "shell/bridge/asio_event_loop.hpp"
#include "shell/headless/headless_host.hpp"
#include "shell/router.hpp"

namespace ql::bridge {

// What the server serves. The host's event loop must be the server's: its replies and events are
// sent from there.
struct ServedSite {
  std::string token;  // what every command socket presents as its "token" query parameter
  const shell::EmbeddedAssetTable* assets = nullptr;
  std::shared_ptr<shell::HeadlessHost> host;
  std::shared_ptr<const shell::Router> router;
};

// What the server gives each client. A connection that sends nothing of a request for kIdleTimeout
// (the bridge's timing "bridge_idle_timeout"), a fresh one or one kept alive after an answer, is
// closed. Once a request's first bytes are in, the connection has kHeadTimeout for the rest of its head
// and then kBodyTimeout for the rest of that exchange: the request's body and the answer. At most kMaxSessions HTTP
// connections are open at once; one more takes the place of the one that has waited longest for a head, or is closed
// when every one is in the middle of an exchange. After an accept fails (no descriptor left, say) the server waits
// kAcceptPause before it accepts again. A page socket whose unsent frames pass kOutboxLimit bytes is
// closed: its page has stopped reading.
inline constexpr std::chrono::milliseconds kIdleTimeout = Timings{}.bridge_idle_timeout;
inline constexpr std::chrono::milliseconds kHeadTimeout{10'000};
inline constexpr std::chrono::milliseconds kBodyTimeout{30'000};
inline constexpr std::size_t kMaxSessions = 64;
inline constexpr std::chrono::milliseconds kAcceptPause{100};
inline constexpr std::size_t kOutboxLimit = 16 * 1024 * 1024;

struct ServerLimits {
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::chrono::milliseconds head_timeout = kHeadTimeout;
  std::chrono::milliseconds body_timeout = kBodyTimeout;
  std::size_t max_sessions = kMaxSessions;
  std::chrono::milliseconds accept_pause = kAcceptPause;
  std::size_t outbox_limit = kOutboxLimit;
  // Told the outcome of every accept, on the loop's thread: how a test counts the attempts.
  std::function<void(std::error_code)> accepted;
  // Told each request head a session has read, on the loop's thread: how a test knows which sessions
  // are in the middle of an exchange.
  std::function<void()> head_read;
};

// The limits with what the bridge's timings set.
ServerLimits server_limits(const Timings& timings);

class BridgeServer {
 public:
  virtual ~BridgeServer() = default;
  virtual std::uint16_t port() const = 0;
  virtual const std::string& origin() const = 0;  // "http://127.0.0.1:<port>"
};

// Listens on 127.0.0.1:`port` (0: a free one) and serves from `loop`'s thread once it turns. The
// server takes the host's event sink. Destroy it only after the loop has stopped for good.
std::expected<std::shared_ptr<BridgeServer>, std::string> serve_bridge(shell::AsioEventLoop& loop, std::uint16_t port,
                                                                       ServedSite site, ServerLimits limits = {});

// The checks every request passes before it is served; the reason for a refusal, or nothing.
struct RequestFacts {
  std::string_view path;                   // the target's path, still percent-encoded, without the query
  std::optional<std::string_view> host;    // the Host header, when it came once
  std::optional<std::string_view> origin;  // the Origin header, when it came once
  std::optional<std::string> token;        // the "token" query parameter, decoded
};
std::optional<std::string> refusal(const RequestFacts& facts, std::uint16_t port, std::string_view token);

}  // namespace ql::bridge

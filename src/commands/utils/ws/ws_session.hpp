#pragma once
// One connection of the live-status client: the attempt (name lookup on the blocking pool, connect,
// TLS and WebSocket handshakes within the connect time-out) and, when it succeeds, the connection's
// life (hello messages on presence changes, server pushes as events, pings, the silence limit).
#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "commands/utils/ws/live_status.hpp"
#include "lib/timings.hpp"

namespace boost::asio::ssl {
class context;
}

namespace ql::ws {

enum class Outcome { TimedOut, Failed, Ended, Stopped };

struct Context {
  AppHandle& app;
  PresenceState& presence;
  std::atomic<std::uint64_t>& count;
  const Timings& timings;
  const std::function<void(std::string_view)>& log;
  const NameLookup& lookup;
};

// Where a stop request finds the attempt that is running.
struct StopSlot {
  std::mutex mutex;
  std::function<void()> stop_current;
};

// Sends an event to the page; a failure to emit is ignored.
inline void emit_quietly(AppHandle& app, const std::string& event, PageValue payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {  // NOLINT(bugprone-empty-catch)
    // Nothing to do: the page misses one event.
  }
}

// How one attempt ended (Ended once it had connected, unless stopped), the failure's text, and how long
// its connection was open (zero when it never opened).
struct AttemptEnd {
  Outcome outcome = Outcome::Failed;
  std::string failure;
  Millis connected_for{0};
};

// Runs one attempt to its end on a fresh io_context, TLS through `tls` when the target asks for it.
AttemptEnd run_session(Context context, const WebSocketTarget& target, boost::asio::ssl::context& tls, StopSlot& slot,
                       const std::stop_token& stop);

}  // namespace ql::ws

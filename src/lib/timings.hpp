#pragma once
// Every duration the launcher waits for, in one record, so that tests can run on millisecond scales.
// Each module adds the fields it needs, with the product's values as defaults.
#include <chrono>
#include <string_view>

namespace ql {

using Millis = std::chrono::milliseconds;

struct Timings {
  // Shared HTTP client.
  Millis http_connect_timeout{5'000};
  Millis http_request_timeout{10'000};
  // Connectivity probe and monitor.
  Millis connectivity_probe_timeout{4'000};
  Millis connectivity_online_interval{15'000};
  Millis connectivity_offline_interval{5'000};
  // Live-status channel.
  Millis ws_connect_timeout{8'000};
  Millis ws_ping_interval{20'000};
  Millis ws_silence_limit{60'000};
  Millis ws_initial_backoff{1'000};
  Millis ws_backoff_cap{30'000};
  // Controls session.
  // Game launch and watcher.
  Millis watcher_poll_interval{1'000};
  Millis watcher_start_window{60'000};
  // Download, transfer and move.
  // Self-updater.
};

// Every field by name, for the test hosts that read timings from a config file. A field added above is
// added here too.
struct TimingField {
  std::string_view name;
  Millis Timings::*field;
};

inline constexpr TimingField kTimingFields[] = {
    {"http_connect_timeout", &Timings::http_connect_timeout},
    {"http_request_timeout", &Timings::http_request_timeout},
    {"connectivity_probe_timeout", &Timings::connectivity_probe_timeout},
    {"connectivity_online_interval", &Timings::connectivity_online_interval},
    {"connectivity_offline_interval", &Timings::connectivity_offline_interval},
    {"ws_connect_timeout", &Timings::ws_connect_timeout},
    {"ws_ping_interval", &Timings::ws_ping_interval},
    {"ws_silence_limit", &Timings::ws_silence_limit},
    {"ws_initial_backoff", &Timings::ws_initial_backoff},
    {"ws_backoff_cap", &Timings::ws_backoff_cap},
    // Controls session.
    // Game launch and watcher.
    {"watcher_poll_interval", &Timings::watcher_poll_interval},
    {"watcher_start_window", &Timings::watcher_start_window},
    // Download, transfer and move.
    // Self-updater.
};

}  // namespace ql

#pragma once
// Every duration the launcher waits for, in one record, so that tests can run on millisecond scales.
// Each module adds the fields it needs, with the product's values as defaults.
#include <chrono>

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
};

}  // namespace ql

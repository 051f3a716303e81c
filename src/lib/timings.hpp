#pragma once
// Every duration the launcher waits for, in one record, so that tests can run on millisecond scales.
// Each module adds the fields it needs, with the product's values as defaults.
#include <chrono>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace ql {

using Millis = std::chrono::milliseconds;

struct Timings {
  // Settings store.
  Millis settings_lock_wait{2'000};
  // ... for the sync commands, which wait on the event-loop thread: the window freezes meanwhile.
  Millis settings_lock_wait_event_loop{250};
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
  Millis ws_stable_after{10'000};  // a connection open this long starts the back-off again
  // Controls session.
  Millis controls_idle_sleep{250};          // the pad worker's pass without pads
  Millis controls_pad_wait{50};             // the pad worker's wait for one pad event
  Millis controls_pid_refresh{1'000};       // how often the game's process list is refreshed
  Millis controls_hook_start_limit{2'000};  // how long a session start waits for its hook thread
  Millis controls_pad_gather{150};          // list_gamepads lets the library find its pads
  Millis controls_pad_gather_step{30};      // ... waiting at most this long per event
  // Game launch and watcher.
  Millis watcher_poll_interval{1'000};
  Millis watcher_start_window{60'000};
  // Download, transfer and move.
  Millis download_connect_timeout{10'000};
  // The longest wait for the response head and then for each body chunk.
  Millis download_stall_limit{20'000};
  Millis download_progress_interval{100};
  Millis migration_progress_interval{150};
  // How long a download, move or uninstall waits for another launcher process to let go of the folders.
  Millis install_lock_wait{2'000};
  // Self-updater.
  Millis updater_check_timeout{10'000};  // a check the page gives no time-out
  Millis updater_connect_timeout{5'000};
  Millis updater_stall_timeout{30'000};  // a package download that receives nothing this long fails
  Millis updater_rate_grace{30'000};     // ... and one slower than its least rate over this window
  // Shell hosts: a second end of the page's web process within this time after the first shows an
  // error page instead of reloading again.
  Millis webview_restart_window{60'000};
  // Test bridge: an HTTP connection that sends nothing of a request this long is closed.
  Millis bridge_idle_timeout{10'000};
};

// Every field by name, for the test hosts that read timings from a config file. A field added above
// needs its row here too; the checks below refuse to compile otherwise.
struct TimingField {
  std::string_view name;
  Millis Timings::*field;
};

inline constexpr TimingField kTimingFields[] = {
    // Settings store.
    {"settings_lock_wait", &Timings::settings_lock_wait},
    {"settings_lock_wait_event_loop", &Timings::settings_lock_wait_event_loop},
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
    {"ws_stable_after", &Timings::ws_stable_after},
    // Controls session.
    {"controls_idle_sleep", &Timings::controls_idle_sleep},
    {"controls_pad_wait", &Timings::controls_pad_wait},
    {"controls_pid_refresh", &Timings::controls_pid_refresh},
    {"controls_hook_start_limit", &Timings::controls_hook_start_limit},
    {"controls_pad_gather", &Timings::controls_pad_gather},
    {"controls_pad_gather_step", &Timings::controls_pad_gather_step},
    // Game launch and watcher.
    {"watcher_poll_interval", &Timings::watcher_poll_interval},
    {"watcher_start_window", &Timings::watcher_start_window},
    // Download, transfer and move.
    {"download_connect_timeout", &Timings::download_connect_timeout},
    {"download_stall_limit", &Timings::download_stall_limit},
    {"download_progress_interval", &Timings::download_progress_interval},
    {"migration_progress_interval", &Timings::migration_progress_interval},
    {"install_lock_wait", &Timings::install_lock_wait},
    // Self-updater.
    {"updater_check_timeout", &Timings::updater_check_timeout},
    {"updater_connect_timeout", &Timings::updater_connect_timeout},
    {"updater_stall_timeout", &Timings::updater_stall_timeout},
    {"updater_rate_grace", &Timings::updater_rate_grace},
    // Shell hosts.
    {"webview_restart_window", &Timings::webview_restart_window},
    // Test bridge.
    {"bridge_idle_timeout", &Timings::bridge_idle_timeout},
};

namespace detail {
// Each row names a field of its own, under a name of its own.
constexpr bool timing_rows_distinct() {
  for (std::size_t i = 0; i < std::size(kTimingFields); ++i)
    for (std::size_t j = i + 1; j < std::size(kTimingFields); ++j)
      if (kTimingFields[i].field == kTimingFields[j].field || kTimingFields[i].name == kTimingFields[j].name)
        return false;
  return true;
}
}  // namespace detail

// Every field is a Millis, so a record with as many Millis as rows, each row distinct, has a row for each.
static_assert(sizeof(Timings) == std::size(kTimingFields) * sizeof(Millis), "a Timings field has no row");
static_assert(detail::timing_rows_distinct(), "two rows of kTimingFields name the same field or name");

}  // namespace ql

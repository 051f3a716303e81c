#pragma once
// The game watcher: one thread at a time that polls for the game's process and, once the game has
// ended (or never showed up within the start window), restores the input file, syncs the game's
// options and sends "game-exited".
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "commands/utils/install_dir/install_lock_share.hpp"
#include "lib/app_handle.hpp"
#include "lib/operation_flags.hpp"
#include "lib/timings.hpp"

namespace ql {

// Time as the watcher sees it; tests replace it so a minute passes at once.
class WatcherClock {
 public:
  virtual ~WatcherClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(Millis duration) = 0;
  // Ends the sleep under way (or the next one) early.
  virtual void wake() {}
};
WatcherClock& steady_watcher_clock();

// The environment of the last successful launch; nothing before the first.
std::optional<std::string> last_launched_env();
void set_last_launched_env(std::string env);

// True while a watcher polls.
bool watcher_running();
// Watcher threads still alive, polling or finishing (restore, sync, event).
int live_watcher_threads();

// Polls at once and then every poll interval until a game process that was seen is gone, or, when none
// was ever seen, until more than the start window has passed or `stopped` answers true. `poll` answers
// whether a game process runs; a failed scan counts as none.
void watch_until_ended(const std::function<bool()>& poll, WatcherClock& clock, const Timings& timings,
                       const std::function<bool()>& stopped = {});

// Starts the watcher thread unless one polls. The handle must live until the process ends (every host
// keeps it until then).
void start_game_watcher(AppHandle& app, WatcherClock& clock = steady_watcher_clock());

// A launch's share of the install lock and its claim of the gate, kept until a poll sees a game process
// or the watch ends without one: until the game shows up, another launcher's game check cannot see it,
// and this launcher's own update must not restart it (the new launcher would restore the input file
// before the game reads it). Handed in before start_game_watcher; a later hold replaces an earlier one.
void hold_until_game_seen(InstallLockShare share, OperationClaim launch);

// A game started by an earlier run of the launcher (found running at start-up while its input file is
// still prepared): a watcher follows it, and its end also restores the backups left in "stable" and
// "beta".
void watch_leftover_game(AppHandle& app, WatcherClock& clock = steady_watcher_clock());

// The player stopped the game: a watcher still waiting for a game that never showed up ends its wait
// now (the game's end then runs as usual: restore, sync, "game-exited"); one that saw the game ends
// once it is gone.
void end_game_wait();

}  // namespace ql

#include "commands/utils/launch/watcher.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/utils/controls/input_file.hpp"
#include "commands/utils/game_options/game_options.hpp"
#include "commands/utils/launch/game_process.hpp"
#include "lib/event_names.hpp"

namespace ql {
namespace {

class SteadyClock final : public WatcherClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Millis duration) override {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, duration, [this] { return woken_; });
    woken_ = false;
  }
  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

// What a start keeps until its game shows up.
struct StartHold {
  InstallLockShare share;
  OperationClaim launch;
};

struct WatcherState {
  std::atomic<bool> running{false};
  std::atomic<int> threads{0};
  // A stop asked the polling watcher to end its wait for a game that has not shown up.
  std::atomic<bool> stop_requested{false};
  // The watch follows a game of an earlier launcher run: its end restores the leftover backups too.
  std::atomic<bool> restore_leftovers{false};
  // The clock of the live watcher threads, so that a stop can wake them; null when none lives.
  std::mutex clock_lock;
  WatcherClock* clock = nullptr;
  std::mutex last_env_lock;
  std::optional<std::string> last_env;
  std::mutex start_hold_lock;
  std::optional<StartHold> start_hold;
};

WatcherState& state() {
  static auto* s = new WatcherState();  // leaked: detached watchers may outlive static destruction
  return *s;
}

bool poll_game(AppHandle& app) {
  auto processes = app.capabilities().processes;
  if (!processes) return false;
  auto running = is_game_process_running(*processes);
  return running && *running;
}

// Gives the start's share and claim back (outside the state's lock: the last share waits for the lock's
// release).
void end_start_hold() {
  std::optional<StartHold> ended;
  std::lock_guard lock(state().start_hold_lock);
  ended.swap(state().start_hold);
}

// The watch ends: no share may stay behind, or other launchers would wait for it until the next watch.
void watch_ended() {
  state().running.store(false);
  end_start_hold();
}

void game_watcher_thread(AppHandle& app, WatcherClock& clock) {
  watch_until_ended(
      [&app] {
        // A game process is visible to every launcher now: the start needs the lock no longer.
        if (!poll_game(app)) return false;
        end_start_hold();
        return true;
      },
      clock, app.timings(), [] { return state().stop_requested.load(); });
  watch_ended();
  state().stop_requested.store(false);
  // The game came back (restarted, or another instance): a fresh watch serves it; nothing ends yet.
  if (poll_game(app)) return start_game_watcher(app, clock);
  restore_input_file();
  if (state().restore_leftovers.exchange(false)) restore_all_envs_input(app);
  std::optional<std::string> env;
  {
    std::lock_guard lock(state().last_env_lock);
    env = state().last_env;
  }
  if (env) sync_game_options(app, *env);
  app.emit(event::kGameExited, nullptr);
}

}  // namespace

WatcherClock& steady_watcher_clock() {
  static auto* clock = new SteadyClock();
  return *clock;
}

std::optional<std::string> last_launched_env() {
  std::lock_guard lock(state().last_env_lock);
  return state().last_env;
}

void set_last_launched_env(std::string env) {
  std::lock_guard lock(state().last_env_lock);
  state().last_env = std::move(env);
}

bool watcher_running() { return state().running.load(); }

int live_watcher_threads() { return state().threads.load(); }

void watch_until_ended(const std::function<bool()>& poll, WatcherClock& clock, const Timings& timings,
                       const std::function<bool()>& stopped) {
  const auto start = clock.now();
  bool seen = false;
  while (true) {
    if (poll()) {
      seen = true;
    } else if (seen || (stopped && stopped()) || clock.now() - start > timings.watcher_start_window) {
      return;
    }
    clock.sleep_for(timings.watcher_poll_interval);
  }
}

void start_game_watcher(AppHandle& app, WatcherClock& clock) {
  if (state().running.exchange(true)) return;
  // A stop that came before this watch is not meant for it.
  state().stop_requested.store(false);
  {
    std::lock_guard lock(state().clock_lock);
    state().threads.fetch_add(1);
    state().clock = &clock;
  }
  const auto thread_ended = [] {
    std::lock_guard lock(state().clock_lock);
    if (state().threads.fetch_sub(1) == 1) state().clock = nullptr;
  };
  try {
    std::thread([&app, &clock, thread_ended] {
      try {
        game_watcher_thread(app, clock);
      } catch (const std::exception& error) {
        watch_ended();
        std::fprintf(stderr, "[launch] game watcher failed: %s\n", error.what());
      } catch (...) {
        watch_ended();
        std::fprintf(stderr, "[launch] game watcher failed\n");
      }
      thread_ended();
    }).detach();
  } catch (const std::system_error& error) {
    // Without a thread nobody would ever clear the flag, and no later launch could start a watcher.
    thread_ended();
    watch_ended();
    std::fprintf(stderr, "[launch] cannot start the game watcher: %s\n", error.what());
  }
}

void hold_until_game_seen(InstallLockShare share, OperationClaim launch) {
  std::optional<StartHold> replaced(StartHold{std::move(share), std::move(launch)});
  std::lock_guard lock(state().start_hold_lock);
  replaced.swap(state().start_hold);
}

void watch_leftover_game(AppHandle& app, WatcherClock& clock) {
  state().restore_leftovers.store(true);
  start_game_watcher(app, clock);
}

void end_game_wait() {
  if (!state().running.load()) return;
  state().stop_requested.store(true);
  std::lock_guard lock(state().clock_lock);
  if (state().clock) state().clock->wake();
}

}  // namespace ql

#include "commands/utils/controls/session.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "commands/utils/controls/controls_log.hpp"
#include "commands/utils/controls/tables.hpp"

namespace ql {
namespace {

// The buttons the game cannot read from its file; the pad worker serves them.
constexpr std::string_view kWorkerButtons[] = {"lt", "rt", "dpad_up", "dpad_down", "dpad_left", "dpad_right"};

std::optional<ScanCode> main_key(const GameBindings& game, const std::string& action) {
  const auto it = game.find(action);
  if (it == game.end() || it->second.keys.empty()) return std::nullopt;
  const KeyRow* row = key_by_name(it->second.keys.front());
  if (!row) return std::nullopt;
  return static_cast<ScanCode>(row->scan_code);
}

std::optional<std::string_view> pad_button_name(platform::PadButton button) {
  using B = platform::PadButton;
  switch (button) {
    case B::South:
      return "south";
    case B::East:
      return "east";
    case B::West:
      return "west";
    case B::North:
      return "north";
    case B::LeftShoulder:
      return "lb";
    case B::RightShoulder:
      return "rb";
    case B::LeftTrigger:
      return "lt";
    case B::RightTrigger:
      return "rt";
    case B::Select:
      return "back";
    case B::Start:
      return "start";
    case B::LeftStick:
      return "ls";
    case B::RightStick:
      return "rs";
    case B::DpadUp:
      return "dpad_up";
    case B::DpadDown:
      return "dpad_down";
    case B::DpadLeft:
      return "dpad_left";
    case B::DpadRight:
      return "dpad_right";
    case B::Other:
      break;
  }
  return std::nullopt;
}

void inject(platform::KeyInjector* injector, ScanCode target, bool key_up) {
  if (injector) injector->inject(injected_key(target, key_up));
}

bool spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

RemapTables build_remap_tables(const ControlsSettings& controls, const GameBindings& game) {
  RemapTables tables;
  for (const auto& [action, key] : controls.keyboard) {
    const KeyRow* source = key_by_name(key);
    if (!source) continue;
    const auto target = main_key(game, action);
    if (!target || *target == source->scan_code) continue;
    tables.keys.insert_or_assign(static_cast<ScanCode>(source->scan_code), *target);
  }
  for (const auto& [action, button] : controls.gamepad) {
    if (std::ranges::find(kWorkerButtons, button) == std::end(kWorkerButtons)) continue;
    if (const auto target = main_key(game, action)) tables.pad.insert_or_assign(button, *target);
  }
  return tables;
}

platform::InjectedKey injected_key(ScanCode target, bool key_up) {
  return {static_cast<std::uint8_t>(target & 0xFF), (target >> 8) == 0xE0, key_up, kInjectedTag};
}

void GamePids::replace(std::vector<std::uint32_t> ids) {
  std::unique_lock lock(mutex_);
  ids_ = std::move(ids);
}

bool GamePids::contains(std::uint32_t id) const {
  std::shared_lock lock(mutex_);
  return std::ranges::find(ids_, id) != ids_.end();
}

void GamePids::clear() { replace({}); }

bool foreground_is_game(platform::Foreground* foreground, const GamePids& pids) {
  const std::uint32_t owner = foreground ? foreground->process_id() : 0;
  return owner != 0 && pids.contains(owner);
}

void KeyboardRemapper::set_table(KeyRemapTable table) {
  std::unique_lock lock(table_mutex_);
  table_ = std::move(table);
}

platform::HookVerdict KeyboardRemapper::on_key(const platform::KeyEvent& event, platform::Foreground* foreground,
                                               platform::KeyInjector* injector) {
  // Our own injections, and anyone else's, are never remapped again.
  if (event.injected || event.extra_info == kInjectedTag) return platform::HookVerdict::Pass;
  const auto key = static_cast<ScanCode>((event.scan_code & 0xFF) | (event.extended ? 0xE000 : 0));
  std::shared_lock table_lock(table_mutex_);
  const auto target = table_.find(key);
  if (target == table_.end()) return platform::HookVerdict::Pass;
  {
    std::lock_guard held_lock(held_mutex_);
    if (event.key_up) {
      // A release whose press was not remapped goes on as it is.
      if (held_.erase(key) == 0) return platform::HookVerdict::Pass;
    } else if (!held_.contains(key)) {
      // Only a first press asks for the foreground; auto-repeats of a held key follow it.
      if (!foreground_is_game(foreground, pids_)) return platform::HookVerdict::Pass;
      held_.insert(key);
    }
  }
  inject(injector, target->second, event.key_up);
  return platform::HookVerdict::Swallow;
}

std::vector<ScanCode> KeyboardRemapper::held_targets() const {
  std::shared_lock table_lock(table_mutex_);
  std::lock_guard held_lock(held_mutex_);
  std::vector<ScanCode> targets;
  for (const ScanCode key : held_) {
    if (const auto it = table_.find(key); it != table_.end()) targets.push_back(it->second);
  }
  return targets;
}

void KeyboardRemapper::clear_held() {
  std::lock_guard lock(held_mutex_);
  held_.clear();
}

void KeyboardRemapper::clear_table() {
  std::unique_lock lock(table_mutex_);
  table_.clear();
}

SessionBackends session_backends(AppHandle& app, ListGamePids list_game_pids) {
  const Capabilities& caps = app.capabilities();
  const Timings& timings = app.timings();
  SessionBackends backends;
  backends.hook = caps.keyboard_hook;
  backends.injector = caps.key_injector;
  backends.foreground = caps.foreground;
  backends.pads = caps.pads;
  backends.list_game_pids = std::move(list_game_pids);
  backends.spawn_thread = spawn_detached;
  backends.idle_sleep = timings.controls_idle_sleep;
  backends.pad_wait = timings.controls_pad_wait;
  backends.pid_refresh = timings.controls_pid_refresh;
  backends.hook_start_limit = timings.controls_hook_start_limit;
  return backends;
}

namespace {

// Every thread entry catches everything: one log line, never a crash.
template <class Body>
void guarded(std::string_view what, Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    controls_log(std::string(what) + " failed: " + error.what());
  } catch (...) {
    controls_log(std::string(what) + " failed");
  }
}

}  // namespace

// One session: shared by the slot and the session's threads, freed when all have let go.
struct Session {
  explicit Session(SessionBackends b) : backends(std::move(b)) {}

  SessionBackends backends;
  std::atomic<bool> alive{true};
  // The hook thread's id while its loop may run; set and cleared by that thread only.
  std::atomic<std::uint32_t> hook_thread_id{0};

  std::mutex mutex;
  std::condition_variable changed;
  bool hook_ready = false;  // the hook thread has its queue, or has ended

  void mark_hook_ready() {
    {
      std::lock_guard lock(mutex);
      hook_ready = true;
    }
    changed.notify_all();
  }
  bool wait_hook_ready(Millis limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return hook_ready; });
  }
  // Sleeps up to `limit`; the session's end wakes it.
  void sleep(Millis limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return !alive.load(); });
  }
  void finish() {
    {
      std::lock_guard lock(mutex);
      alive.store(false);
    }
    changed.notify_all();
  }
};

struct ControlsSessions::State {
  std::mutex slot_mutex;
  std::shared_ptr<Session> slot;

  GamePids pids;
  KeyboardRemapper remapper{pids};

  mutable std::mutex threads_mutex;
  mutable std::condition_variable threads_changed;
  int threads = 0;

  void thread_started() {
    std::lock_guard lock(threads_mutex);
    ++threads;
  }
  void thread_ended() {
    {
      std::lock_guard lock(threads_mutex);
      --threads;
    }
    threads_changed.notify_all();
  }

  void refresh_game_pids(const Session& session) {
    if (session.backends.list_game_pids) pids.replace(session.backends.list_game_pids());
  }

  void keyboard_hook_thread(Session& session);
  void gamepad_worker(Session& session, const PadKeyMap& map);
};

void ControlsSessions::State::keyboard_hook_thread(Session& session) {
  State& state = *this;
  platform::KeyboardHook& hook = *session.backends.hook;
  const std::uint32_t id = hook.current_thread_id();
  hook.prepare_queue();
  session.hook_thread_id.store(id);
  session.mark_hook_ready();
  const bool installed = hook.install([&state, &session](const platform::KeyEvent& event) {
    return state.remapper.on_key(event, session.backends.foreground.get(), session.backends.injector.get());
  });
  if (!installed) {
    controls_log("keyboard hook unavailable");
    session.hook_thread_id.store(0);
    return;
  }
  // A session ended while the hook went in leaves no hook behind.
  if (session.alive.load()) hook.run_message_loop();
  hook.uninstall();
  session.hook_thread_id.store(0);
}

void ControlsSessions::State::gamepad_worker(Session& session, const PadKeyMap& map) {
  State& state = *this;
  const SessionBackends& b = session.backends;
  platform::Foreground* foreground = b.foreground.get();
  platform::KeyInjector* injector = b.injector.get();
  const auto now = [&] { return b.pads ? b.pads->now() : platform::PadSource::Clock::now(); };

  state.refresh_game_pids(session);
  auto refreshed = now();
  std::unique_ptr<platform::PadConnection> pads;
  if (!map.empty() && b.pads) pads = b.pads->open();  // a library that cannot open: no pads, silently
  std::set<ScanCode> held;

  while (session.alive.load()) {
    if (now() - refreshed >= b.pid_refresh) {
      state.refresh_game_pids(session);
      refreshed = now();
    }
    if (!pads) {
      session.sleep(b.idle_sleep);
      continue;
    }
    while (auto event = pads->next_event(b.pad_wait)) {
      if (event->kind != platform::PadEvent::Kind::Other) {
        const auto name = pad_button_name(event->button);
        const auto it = name ? map.find(std::string(*name)) : map.end();
        if (it != map.end()) {
          const ScanCode target = it->second;
          if (event->kind == platform::PadEvent::Kind::Pressed) {
            if (!held.contains(target) && foreground_is_game(foreground, state.pids)) {
              held.insert(target);
              inject(injector, target, false);
            }
          } else if (held.erase(target) != 0) {
            inject(injector, target, true);
          }
        }
      }
      // Checked after every event, so that a stream of pad events never delays the end.
      if (!session.alive.load()) break;
    }
  }
  for (const ScanCode target : held) inject(injector, target, true);
}

ControlsSessions::ControlsSessions() : state_(std::make_shared<State>()) {}

void ControlsSessions::start(const ControlsSettings& controls, const GameBindings& game, SessionBackends backends) {
  RemapTables tables = build_remap_tables(controls, game);
  if (tables.keys.empty() && tables.pad.empty()) return;
  if (!backends.spawn_thread) backends.spawn_thread = spawn_detached;

  auto session = std::make_shared<Session>(std::move(backends));
  {
    std::lock_guard lock(state_->slot_mutex);
    // The first session stays in force until it ends; a later launch's bindings are not served.
    if (state_->slot) return;
    state_->slot = session;
  }
  const bool remaps_keys = !tables.keys.empty();
  state_->remapper.set_table(std::move(tables.keys));

  // Each thread holds the state and its session until it ends.
  const auto spawn = [&](std::string_view what, std::function<void()> body) {
    state_->thread_started();
    auto run = [state = state_, session, what, body = std::move(body)] {
      guarded(what, body);
      state->thread_ended();
    };
    if (!session->backends.spawn_thread(std::move(run))) {
      state_->thread_ended();
      controls_log("failed to spawn thread");
      return false;
    }
    return true;
  };

  if (remaps_keys) {
    if (!session->backends.hook) {
      controls_log("keyboard hook unavailable");
    } else {
      State* state = state_.get();
      Session* s = session.get();
      const bool started = spawn("keyboard hook", [state, s] {
        struct Ready {
          Session* s;
          ~Ready() { s->mark_hook_ready(); }  // also when the thread ends early
        } ready{s};
        state->keyboard_hook_thread(*s);
      });
      if (started) session->wait_hook_ready(session->backends.hook_start_limit);
    }
  }
  State* state = state_.get();
  Session* s = session.get();
  spawn("gamepad worker", [state, s, map = std::move(tables.pad)] { state->gamepad_worker(*s, map); });
}

void ControlsSessions::end() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_->slot_mutex);
    session = std::move(state_->slot);
    state_->slot.reset();
  }
  if (!session) return;
  session->finish();
  if (const std::uint32_t id = session->hook_thread_id.load(); id != 0 && session->backends.hook) {
    session->backends.hook->post_quit(id);
  }
  for (const ScanCode target : state_->remapper.held_targets()) inject(session->backends.injector.get(), target, true);
  state_->remapper.clear_held();
  state_->remapper.clear_table();
  state_->pids.clear();
}

bool ControlsSessions::in_force() const {
  std::lock_guard lock(state_->slot_mutex);
  return state_->slot != nullptr;
}

bool ControlsSessions::wait_for_threads(Millis limit) const {
  std::unique_lock lock(state_->threads_mutex);
  return state_->threads_changed.wait_for(lock, limit, [&] { return state_->threads == 0; });
}

ControlsSessions& controls_sessions() {
  static auto* sessions = new ControlsSessions();  // leaked: its threads may run until the process exits
  return *sessions;
}

void start_controls_session(AppHandle& app, const ControlsSettings& controls, const GameBindings& game,
                            ListGamePids list_game_pids) {
  controls_sessions().start(controls, game, session_backends(app, std::move(list_game_pids)));
}

void end_controls_session() { controls_sessions().end(); }

}  // namespace ql

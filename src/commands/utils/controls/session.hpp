#pragma once
// The controls session: while the game runs, a keyboard hook swallows the player's remapped keys and
// presses the action's main key instead, and a pad worker turns presses of the triggers and d-pad
// bound to actions into presses of the action's main key. Both act only while a game process owns
// the foreground. The logic here is platform-free; the hook, injector, foreground and pads are the
// platform's (src/platform), taken from the application handle.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/utils/controls/game_bindings.hpp"
#include "lib/app_handle.hpp"
#include "lib/settings_store.hpp"
#include "lib/timings.hpp"
#include "platform/foreground.hpp"
#include "platform/key_injector.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/pad_source.hpp"

namespace ql {

using ScanCode = std::uint16_t;
using KeyRemapTable = std::map<ScanCode, ScanCode>;  // the player's key -> the action's main key
using PadKeyMap = std::map<std::string, ScanCode>;   // trigger or d-pad button -> the action's main key

struct RemapTables {
  KeyRemapTable keys;
  PadKeyMap pad;
  friend bool operator==(const RemapTables&, const RemapTables&) = default;
};

RemapTables build_remap_tables(const ControlsSettings& controls, const GameBindings& game);

// Carried by every key the launcher injects, so that the hook lets its own events pass.
inline constexpr std::uint32_t kInjectedTag = 0x514C4B31;

// One injected press or release of a target scan code (0xE0 in the high byte: an extended key).
platform::InjectedKey injected_key(ScanCode target, bool key_up);

// The ids of the game's processes, as the session asks for them. Nothing by default.
using ListGamePids = std::function<std::vector<std::uint32_t>()>;

// The game's process ids: written by the pad worker, read by the hook.
class GamePids {
 public:
  void replace(std::vector<std::uint32_t> ids);
  bool contains(std::uint32_t id) const;
  void clear();

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::uint32_t> ids_;
};

// The keyboard remapper: the key remap table of the session in force and the keys whose remapped press
// it injected. Locks are taken in the order table, held keys, game pids.
class KeyboardRemapper {
 public:
  explicit KeyboardRemapper(const GamePids& pids) : pids_(pids) {}

  void set_table(KeyRemapTable table);
  // The hook procedure: swallows a remapped key and injects its target instead.
  platform::HookVerdict on_key(const platform::KeyEvent& event, platform::Foreground* foreground,
                               platform::KeyInjector* injector);
  // The targets of the held keys, in ascending order of the held key; a held key without a target is
  // left out.
  std::vector<ScanCode> held_targets() const;
  void clear_held();
  void clear_table();

 private:
  const GamePids& pids_;
  mutable std::shared_mutex table_mutex_;
  KeyRemapTable table_;
  mutable std::mutex held_mutex_;
  std::set<ScanCode> held_;
};

// True when the foreground window's owner is one of the game's processes.
bool foreground_is_game(platform::Foreground* foreground, const GamePids& pids);

// What a session runs on. Empty slots mean: no hook (reported unavailable), no pads, nobody in the
// foreground, nothing injected.
struct SessionBackends {
  std::shared_ptr<platform::KeyboardHook> hook;
  std::shared_ptr<platform::KeyInjector> injector;
  std::shared_ptr<platform::Foreground> foreground;
  std::shared_ptr<platform::PadSource> pads;
  ListGamePids list_game_pids;
  // Starts a detached thread; false when it cannot be created.
  std::function<bool(std::function<void()>)> spawn_thread;
  Millis idle_sleep{250};
  Millis pad_wait{50};
  Millis pid_refresh{1'000};
  Millis hook_start_limit{2'000};
};

// The application's capabilities and timings, with a thread spawner of std::thread.
SessionBackends session_backends(AppHandle& app, ListGamePids list_game_pids = {});

// At most one session is in force. The launcher has one of these for the whole process
// (controls_sessions()); tests make their own.
class ControlsSessions {
 public:
  ControlsSessions();

  // Starts a session when the bindings remap at least one key or pad button and none is in force: a
  // pad worker (which also keeps the game's process ids fresh), and a hook thread when a key is
  // remapped. Returns once the hook thread has its queue (or failed, or took longer than the limit).
  void start(const ControlsSettings& controls, const GameBindings& game, SessionBackends backends);
  // Ends the session in force, if any: the hook thread is told to quit, every held remapped key is
  // released (ascending), the tables and the process ids are emptied. The pad worker releases its own
  // keys when it notices.
  void end();
  bool in_force() const;
  // Waits until every thread that sessions started has ended; false when one still ran at `limit`.
  bool wait_for_threads(Millis limit) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

ControlsSessions& controls_sessions();

// The process-wide session, on the application's capabilities.
void start_controls_session(AppHandle& app, const ControlsSettings& controls, const GameBindings& game,
                            ListGamePids list_game_pids = {});
void end_controls_session();

}  // namespace ql

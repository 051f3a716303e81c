/*
 * Implements the process-wide presence cell and player count. `store` replaces the value, raises
 * the generation and calls every listener, all under one mutex, and `read` returns the value and
 * generation as one consistent pair. Both objects are allocated on first use and never freed, so
 * they stay usable until the process exits.
 */
#include "commands/utils/ws/presence.hpp"

#include "lib/app_handle.hpp"

namespace ql {

void PresenceState::store(Presence presence) {
  std::lock_guard lock(mutex_);
  value_ = std::move(presence);
  // The generation rises on every store, even of an equal pair, so a subscriber comparing
  // generations sees each store as a change.
  ++generation_;
  for (auto& [id, listener] : listeners_) listener();
}

PresenceState::Snapshot PresenceState::read() const {
  std::lock_guard lock(mutex_);
  return Snapshot{value_, generation_};
}

std::uint64_t PresenceState::subscribe(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void PresenceState::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

PresenceState& presence_state() {
  // Not freed, so the cell outlives static destruction order and any late listener call.
  static auto* state = new PresenceState();
  return *state;
}

void set_presence_state(std::string env, std::string version) {
  presence_state().store(Presence{std::move(env), std::move(version)});
}

std::atomic<std::uint64_t>& player_count() {
  static auto* count = new std::atomic<std::uint64_t>(0);
  return *count;
}

void set_presence(const AppHandle&, std::string env, std::string version) {
  set_presence_state(std::move(env), std::move(version));
}

std::uint64_t get_current_player_count(const AppHandle&) { return player_count().load(); }

}  // namespace ql

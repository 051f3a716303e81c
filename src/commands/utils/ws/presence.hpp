#pragma once
// The presence the page announces (environment and version) and the live player count. Both live for
// the whole process; the live-status connection watches the first and writes the second.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ql {

class AppHandle;

struct Presence {
  std::string env;
  std::string version;
  friend bool operator==(const Presence&, const Presence&) = default;
};

// A single-value broadcast cell: every store (also of an equal pair) is a change for every listener.
class PresenceState {
 public:
  struct Snapshot {
    std::optional<Presence> value;
    std::uint64_t generation = 0;  // counts the stores; 0 before the first
  };

  void store(Presence presence);
  Snapshot read() const;

  // The listener runs on the storing thread, under the cell's lock: it must only hand the news on
  // (post it to the subscriber's own thread), never read the cell itself.
  std::uint64_t subscribe(std::function<void()> listener);
  // After this returns, the listener is not running and will not run again.
  void unsubscribe(std::uint64_t id);

 private:
  mutable std::mutex mutex_;
  std::optional<Presence> value_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> listeners_;
};

// The process-wide cell, created on first use.
PresenceState& presence_state();

// Stores a presence in the process-wide cell: any texts are accepted and announced.
void set_presence_state(std::string env, std::string version);

// The process-wide player count: the last pushed count of the open connection, 0 when none is open.
std::atomic<std::uint64_t>& player_count();

// The page commands: set_presence stores the pair; get_current_player_count reads the count.
void set_presence(const AppHandle& app, std::string env, std::string version);
std::uint64_t get_current_player_count(const AppHandle& app);

}  // namespace ql

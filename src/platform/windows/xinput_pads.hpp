#pragma once
// XInput pads: how successive pad states become button presses and releases, and the polling of the
// four slots (an empty slot is asked again only about once a second).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::platform::windows {

// One XInput pad's state: the button bits and the two trigger values (0-255).
struct PadState {
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
};

struct PadButtonEvent {
  int slot = 0;
  std::string_view button;  // "south", "east", ..., "lt", "rt", "dpad_up", ...
  bool pressed = false;
  friend bool operator==(const PadButtonEvent&, const PadButtonEvent&) = default;
};

inline constexpr int kPadSlots = 4;
// A trigger counts as pressed from this value up, and as released again only below the second, so that
// a trigger resting near the threshold does not chatter.
inline constexpr std::uint8_t kTriggerPressed = 191;
inline constexpr std::uint8_t kTriggerReleased = 166;

// Turns successive pad states into button presses and releases, per slot (0-3).
class PadTracker {
 public:
  // `state` is nothing for a pad that is not connected: its held buttons are released.
  std::vector<PadButtonEvent> update(int slot, const std::optional<PadState>& state);
  bool connected(int slot) const { return slot >= 0 && slot < kPadSlots && connected_[slot]; }

 private:
  std::array<std::uint32_t, kPadSlots> held_{};  // button bits, triggers above them
  std::array<bool, kPadSlots> connected_{};
};

// XInputGetState for one slot: the pad's state, nothing when no pad is connected there.
using GetPadState = std::function<std::optional<PadState>(int slot)>;

// XInputGetState from the system folder's XInput; an empty function when there is none.
GetPadState system_xinput();

// Asking XInput about an empty slot is costly; a slot found empty is asked again after this long.
inline constexpr std::chrono::milliseconds kEmptySlotRecheck{1'000};

class XInputPads {
 public:
  using Clock = std::chrono::steady_clock;
  explicit XInputPads(GetPadState get_state, std::function<Clock::time_point()> now = Clock::now);

  bool available() const { return static_cast<bool>(get_state_); }
  // Reads the connected slots, and the empty ones due again, and gives the presses and releases since
  // the last poll.
  std::vector<PadButtonEvent> poll();
  // One display name per connected pad, in slot order: XInput pads are all "Xbox Controller".
  std::vector<std::string> connected_names();

 private:
  GetPadState get_state_;
  std::function<Clock::time_point()> now_;
  PadTracker tracker_;
  std::array<std::optional<Clock::time_point>, kPadSlots> found_empty_{};  // when each empty slot was asked
};

}  // namespace ql::platform::windows

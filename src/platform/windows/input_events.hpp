#pragma once
// The platform-free half of the keyboard hook, key injection and XInput pads: how a low-level keyboard
// event is read, how an injected key event is formed, and how pad states become button presses and
// releases. The Win32 half (input.hpp) only moves these values in and out of the system.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ql::platform::windows {

// Put into the extra information of every key event the launcher injects, so that its hook lets them pass.
inline constexpr std::uintptr_t kInjectedTag = 0x514C4B49;

// The values of a low-level keyboard hook call (the code, the message and the event's fields).
struct HookEvent {
  int code = 0;
  std::uint32_t message = 0;
  std::uint32_t scan_code = 0;
  std::uint32_t flags = 0;
  std::uintptr_t extra = 0;
};

enum class KeyDirection : std::uint8_t { Down, Up };

struct HookKey {
  std::uint16_t key = 0;  // scan code; 0xE0 in the high byte marks an extended key
  KeyDirection direction = KeyDirection::Down;
  friend bool operator==(const HookKey&, const HookKey&) = default;
};

// The key of an event the hook may remap; nothing for one it must pass on untouched (not an action, or
// injected by anyone, or carrying our tag).
std::optional<HookKey> decode_hook_event(const HookEvent& event);

// The fields of one keyboard input record for SendInput: virtual key 0, the target's low byte as scan
// code, scan-code flags (key-up for a release, extended for an 0xE0 target), time 0, our tag.
struct KeyInput {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uintptr_t extra = 0;
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};
KeyInput key_input(std::uint16_t target, KeyDirection direction);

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

}  // namespace ql::platform::windows

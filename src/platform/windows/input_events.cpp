/*
 * The logic behind the keyboard hook, key injection and pad polling, with Win32's numbers as local
 * constants. decode_hook_event turns a hook call into a scan-code key, key_input builds the
 * matching SendInput record with the launcher's tag, and PadTracker keeps each slot's held bits
 * between updates so that it reports only changes.
 */
#include "platform/windows/input_events.hpp"

namespace ql::platform::windows {
namespace {

// The Win32 values these functions work with (checked against the system headers in input.cpp).
constexpr int kHcAction = 0;
constexpr std::uint32_t kInjectedFlag = 0x10;  // LLKHF_INJECTED
constexpr std::uint32_t kExtendedFlag = 0x01;  // LLKHF_EXTENDED
constexpr std::uint32_t kWmKeyUp = 0x0101;
constexpr std::uint32_t kWmSysKeyUp = 0x0105;
constexpr std::uint32_t kKeyEventExtended = 0x0001;
constexpr std::uint32_t kKeyEventKeyUp = 0x0002;
constexpr std::uint32_t kKeyEventScanCode = 0x0008;

struct ButtonBit {
  std::uint32_t bit;
  std::string_view name;
};

// The triggers get bits above XInput's 16 button bits, so they travel with the buttons in one
// word.
constexpr std::uint32_t kLeftTriggerBit = 1u << 16;
constexpr std::uint32_t kRightTriggerBit = 1u << 17;

// XInput's button bits in the order the events come out.
constexpr ButtonBit kButtons[] = {
    {0x1000, "south"},   {0x2000, "east"},      {0x4000, "west"},        {0x8000, "north"},
    {0x0100, "lb"},      {0x0200, "rb"},        {kLeftTriggerBit, "lt"}, {kRightTriggerBit, "rt"},
    {0x0020, "back"},    {0x0010, "start"},     {0x0040, "ls"},          {0x0080, "rs"},
    {0x0001, "dpad_up"}, {0x0002, "dpad_down"}, {0x0004, "dpad_left"},   {0x0008, "dpad_right"},
};

// With pressed at 191 and released below 166, a value of 180 keeps a held trigger held but does
// not press a released one.
bool trigger_held(std::uint8_t value, bool was_held) {
  return was_held ? value >= kTriggerReleased : value >= kTriggerPressed;
}

}  // namespace

std::optional<HookKey> decode_hook_event(const HookEvent& event) {
  // Any injected event is passed on, as is any carrying our tag or a code other than HC_ACTION.
  if (event.code != kHcAction || (event.flags & kInjectedFlag) != 0 || event.extra == kInjectedTag) return std::nullopt;
  std::uint16_t key = static_cast<std::uint16_t>(event.scan_code & 0xFF);
  // Example: scan 0x4B with the extended flag becomes key 0xE04B.
  if ((event.flags & kExtendedFlag) != 0) key = static_cast<std::uint16_t>(0xE000 | key);
  const bool up = event.message == kWmKeyUp || event.message == kWmSysKeyUp;
  return HookKey{key, up ? KeyDirection::Up : KeyDirection::Down};
}

KeyInput key_input(std::uint16_t target, KeyDirection direction) {
  std::uint32_t flags = kKeyEventScanCode;
  if (direction == KeyDirection::Up) flags |= kKeyEventKeyUp;
  // Example: target 0xE04B going up gives scan 0x4B and flags 0x0008 | 0x0002 | 0x0001 = 0x000B.
  if ((target >> 8) == 0xE0) flags |= kKeyEventExtended;
  return KeyInput{0, static_cast<std::uint16_t>(target & 0xFF), flags, kInjectedTag};
}

std::vector<PadButtonEvent> PadTracker::update(int slot, const std::optional<PadState>& state) {
  std::vector<PadButtonEvent> events;
  // An out-of-range slot changes nothing and reports nothing.
  if (slot < 0 || slot >= kPadSlots) return events;
  const std::uint32_t before = held_[slot];
  std::uint32_t now = 0;
  if (state) {
    now = state->buttons;  // bits of no named button are carried but never reported
    if (trigger_held(state->left_trigger, (before & kLeftTriggerBit) != 0)) now |= kLeftTriggerBit;
    if (trigger_held(state->right_trigger, (before & kRightTriggerBit) != 0)) now |= kRightTriggerBit;
  }
  connected_[slot] = state.has_value();
  // Events come out in kButtons order, one per changed bit.
  for (const auto& b : kButtons) {
    const bool was = (before & b.bit) != 0, is = (now & b.bit) != 0;
    if (was != is) events.push_back({slot, b.name, is});
  }
  held_[slot] = now;
  return events;
}

}  // namespace ql::platform::windows

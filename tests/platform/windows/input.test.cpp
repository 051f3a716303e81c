#include <gtest/gtest.h>

#include "platform/windows/input_events.hpp"

namespace ql::platform::windows {
namespace {

struct HookCase {
  const char* what;
  HookEvent event;
  std::optional<HookKey> key;
};

TEST(WindowsInput, HookEventsDecodeToScanCodesOrPassUntouched) {
  const HookCase cases[] = {
      {"Space down", {0, 0x0100, 0x39, 0x00, 0}, HookKey{0x39, KeyDirection::Down}},
      {"Space up", {0, 0x0101, 0x39, 0x80, 0}, HookKey{0x39, KeyDirection::Up}},
      {"Insert (extended) down", {0, 0x0100, 0x52, 0x01, 0}, HookKey{0xE052, KeyDirection::Down}},
      {"Alt held: system key down", {0, 0x0104, 0x2E, 0x20, 0}, HookKey{0x2E, KeyDirection::Down}},
      {"system key up", {0, 0x0105, 0x2E, 0xA0, 0}, HookKey{0x2E, KeyDirection::Up}},
      {"only the low byte of the scan code", {0, 0x0100, 0x1139, 0x00, 0}, HookKey{0x39, KeyDirection::Down}},
      {"not an action", {3, 0x0100, 0x39, 0x00, 0}, std::nullopt},
      {"injected by another program", {0, 0x0100, 0x39, 0x10, 0}, std::nullopt},
      {"carries our tag", {0, 0x0100, 0x39, 0x00, kInjectedTag}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_hook_event(c.event), c.key);
  }
}

struct InjectCase {
  std::uint16_t target;
  KeyDirection direction;
  KeyInput input;
};

TEST(WindowsInput, InjectedRecordsUseScanCodesAndOurTag) {
  const InjectCase cases[] = {
      {0x2E, KeyDirection::Down, {0, 0x2E, 0x0008, kInjectedTag}},
      {0x2E, KeyDirection::Up, {0, 0x2E, 0x000A, kInjectedTag}},
      {0xE048, KeyDirection::Down, {0, 0x48, 0x0009, kInjectedTag}},
      {0xE048, KeyDirection::Up, {0, 0x48, 0x000B, kInjectedTag}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const KeyInput input = key_input(c.target, c.direction);
    EXPECT_EQ(input, c.input);
    // What we inject is never taken for the player's key again.
    EXPECT_EQ(decode_hook_event({0, 0x0100, input.scan, 0, input.extra}), std::nullopt);
  }
}

struct TriggerStep {
  std::uint8_t value;
  std::vector<PadButtonEvent> events;
};

TEST(WindowsInput, TriggersPressAt191AndReleaseBelow166) {
  const TriggerStep steps[] = {
      {190, {}},
      {191, {{0, "lt", true}}},
      {200, {}},
      {166, {}},  // still held: not below 166
      {165, {{0, "lt", false}}},
      {190, {}},  // released triggers need 191 again
      {255, {{0, "lt", true}}},
      {0, {{0, "lt", false}}},
  };
  PadTracker tracker;
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.value));
    EXPECT_EQ(tracker.update(0, PadState{0, step.value, 0}), step.events);
  }
}

TEST(WindowsInput, PadButtonsBecomeNamedPressesAndReleasesPerSlot) {
  PadTracker tracker;
  EXPECT_FALSE(tracker.connected(2));
  const std::vector<PadButtonEvent> pressed = {{2, "south", true}, {2, "rt", true}, {2, "dpad_up", true}};
  EXPECT_EQ(tracker.update(2, PadState{0x1000 | 0x0001, 0, 255}), pressed);
  EXPECT_TRUE(tracker.connected(2));
  EXPECT_TRUE(tracker.update(1, PadState{0, 0, 0}).empty()) << "another slot keeps its own state";
  EXPECT_EQ(tracker.update(2, PadState{0x0001 | 0x8000, 0, 255}),
            (std::vector<PadButtonEvent>{{2, "south", false}, {2, "north", true}}));
  EXPECT_TRUE(tracker.update(2, PadState{0x0001 | 0x8000 | 0x0400, 0, 255}).empty()) << "unnamed bits are ignored";
  // Unplugged: everything held is released.
  EXPECT_EQ(tracker.update(2, std::nullopt),
            (std::vector<PadButtonEvent>{{2, "north", false}, {2, "rt", false}, {2, "dpad_up", false}}));
  EXPECT_FALSE(tracker.connected(2));
  EXPECT_TRUE(tracker.update(4, PadState{0x1000, 0, 0}).empty()) << "XInput has slots 0-3 only";
}

struct ButtonName {
  std::uint16_t bit;
  const char* name;
};

TEST(WindowsInput, EveryXInputButtonHasItsName) {
  const ButtonName cases[] = {
      {0x1000, "south"},   {0x2000, "east"},      {0x4000, "west"},      {0x8000, "north"},      {0x0100, "lb"},
      {0x0200, "rb"},      {0x0020, "back"},      {0x0010, "start"},     {0x0040, "ls"},         {0x0080, "rs"},
      {0x0001, "dpad_up"}, {0x0002, "dpad_down"}, {0x0004, "dpad_left"}, {0x0008, "dpad_right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PadTracker tracker;
    EXPECT_EQ(tracker.update(3, PadState{c.bit, 0, 0}), (std::vector<PadButtonEvent>{{3, c.name, true}}));
  }
}

}  // namespace
}  // namespace ql::platform::windows

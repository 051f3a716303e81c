// Pads on Windows: XInput slots 0-3, polled while the pad worker waits for an event.
#include "platform/windows/xinput_pads.hpp"

#include <memory>
#include <thread>

#include <windows.h>

#include <xinput.h>

#include "platform/pad_source.hpp"

namespace ql::platform::windows {
namespace {

static_assert(XINPUT_GAMEPAD_A == 0x1000 && XINPUT_GAMEPAD_Y == 0x8000 && XINPUT_GAMEPAD_DPAD_UP == 0x0001 &&
              XINPUT_GAMEPAD_BACK == 0x0020 && XINPUT_GAMEPAD_LEFT_SHOULDER == 0x0100);

using GetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

struct ButtonBit {
  std::uint32_t bit;
  std::string_view name;
};

constexpr std::uint32_t kLeftTriggerBit = 1u << 16;
constexpr std::uint32_t kRightTriggerBit = 1u << 17;

// XInput's button bits in the order the events come out.
constexpr ButtonBit kButtons[] = {
    {0x1000, "south"},   {0x2000, "east"},      {0x4000, "west"},        {0x8000, "north"},
    {0x0100, "lb"},      {0x0200, "rb"},        {kLeftTriggerBit, "lt"}, {kRightTriggerBit, "rt"},
    {0x0020, "back"},    {0x0010, "start"},     {0x0040, "ls"},          {0x0080, "rs"},
    {0x0001, "dpad_up"}, {0x0002, "dpad_down"}, {0x0004, "dpad_left"},   {0x0008, "dpad_right"},
};

bool trigger_held(std::uint8_t value, bool was_held) {
  return was_held ? value >= kTriggerReleased : value >= kTriggerPressed;
}

}  // namespace

std::vector<PadButtonEvent> PadTracker::update(int slot, const std::optional<PadState>& state) {
  std::vector<PadButtonEvent> events;
  if (slot < 0 || slot >= kPadSlots) return events;
  const std::uint32_t before = held_[slot];
  std::uint32_t now = 0;
  if (state) {
    now = state->buttons;  // bits of no named button are carried but never reported
    if (trigger_held(state->left_trigger, (before & kLeftTriggerBit) != 0)) now |= kLeftTriggerBit;
    if (trigger_held(state->right_trigger, (before & kRightTriggerBit) != 0)) now |= kRightTriggerBit;
  }
  connected_[slot] = state.has_value();
  for (const auto& b : kButtons) {
    const bool was = (before & b.bit) != 0, is = (now & b.bit) != 0;
    if (was != is) events.push_back({slot, b.name, is});
  }
  held_[slot] = now;
  return events;
}

GetPadState system_xinput() {
  // From the system folder only, never from the launcher's or the current folder.
  for (const wchar_t* name : {L"xinput1_4.dll", L"xinput9_1_0.dll"}) {
    HMODULE library = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) continue;
    if (auto fn = ::GetProcAddress(library, "XInputGetState")) {
      // The library stays loaded while a copy of the function lives.
      std::shared_ptr<void> keep(library, [](void* l) { ::FreeLibrary(static_cast<HMODULE>(l)); });
      const auto get_state = reinterpret_cast<GetStateFn>(reinterpret_cast<void*>(fn));
      return [keep, get_state](int slot) -> std::optional<PadState> {
        XINPUT_STATE state{};
        if (get_state(static_cast<DWORD>(slot), &state) != ERROR_SUCCESS) return std::nullopt;
        return PadState{state.Gamepad.wButtons, state.Gamepad.bLeftTrigger, state.Gamepad.bRightTrigger};
      };
    }
    ::FreeLibrary(library);
  }
  return {};
}

XInputPads::XInputPads(GetPadState get_state, std::function<Clock::time_point()> now)
    : get_state_(std::move(get_state)), now_(std::move(now)) {}

std::vector<PadButtonEvent> XInputPads::poll() {
  std::vector<PadButtonEvent> events;
  if (!get_state_) return events;
  const auto now = now_();
  for (int slot = 0; slot < kPadSlots; ++slot) {
    auto& found_empty = found_empty_[slot];
    if (found_empty && now - *found_empty < kEmptySlotRecheck) continue;
    const auto pad = get_state_(slot);
    found_empty = pad ? std::nullopt : std::optional(now);
    auto slot_events = tracker_.update(slot, pad);
    events.insert(events.end(), slot_events.begin(), slot_events.end());
  }
  return events;
}

std::vector<std::string> XInputPads::connected_names() {
  poll();
  std::vector<std::string> names;
  for (int slot = 0; slot < kPadSlots; ++slot) {
    if (tracker_.connected(slot)) names.emplace_back("Xbox Controller");
  }
  return names;
}

}  // namespace ql::platform::windows

namespace ql::platform {
namespace {

PadButton pad_button(std::string_view name) {
  constexpr std::pair<std::string_view, PadButton> kNames[] = {
      {"south", PadButton::South},          {"east", PadButton::East},          {"west", PadButton::West},
      {"north", PadButton::North},          {"lb", PadButton::LeftShoulder},    {"rb", PadButton::RightShoulder},
      {"lt", PadButton::LeftTrigger},       {"rt", PadButton::RightTrigger},    {"back", PadButton::Select},
      {"start", PadButton::Start},          {"ls", PadButton::LeftStick},       {"rs", PadButton::RightStick},
      {"dpad_up", PadButton::DpadUp},       {"dpad_down", PadButton::DpadDown}, {"dpad_left", PadButton::DpadLeft},
      {"dpad_right", PadButton::DpadRight},
  };
  for (const auto& [n, b] : kNames) {
    if (n == name) return b;
  }
  return PadButton::Other;
}

// XInput has no events: the connection polls the slots every few milliseconds while it waits.
class XInputConnection final : public PadConnection {
 public:
  explicit XInputConnection(windows::GetPadState get_state) : pads_(std::move(get_state)) {}

  std::optional<PadEvent> next_event(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (pending_.empty()) {
        for (const auto& e : pads_.poll()) {
          pending_.push_back({e.pressed ? PadEvent::Kind::Pressed : PadEvent::Kind::Released, pad_button(e.button)});
        }
      }
      if (!pending_.empty()) {
        const PadEvent event = pending_.front();
        pending_.erase(pending_.begin());
        return event;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kPollInterval));
    }
  }

  std::vector<PadInfo> pads() override {
    std::vector<PadInfo> out;
    for (auto& name : pads_.connected_names()) out.push_back({std::move(name), true});
    return out;
  }

 private:
  static constexpr std::chrono::milliseconds kPollInterval{8};
  windows::XInputPads pads_;
  std::vector<PadEvent> pending_;
};

class XInputSource final : public PadSource {
 public:
  std::unique_ptr<PadConnection> open() override {
    auto get_state = windows::system_xinput();
    if (!get_state) return nullptr;
    return std::make_unique<XInputConnection>(std::move(get_state));
  }
};

}  // namespace

std::shared_ptr<PadSource> make_pad_source() { return std::make_shared<XInputSource>(); }

}  // namespace ql::platform

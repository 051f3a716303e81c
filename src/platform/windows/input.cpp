/*
 * Moves the values of input_events into and out of Win32. inject_key sends the record that
 * key_input builds through SendInput, and foreground_process_id asks which process owns the
 * focused window. XInputPads loads XInputGetState once at construction; each poll reads all four
 * slots and feeds them to its PadTracker, which turns them into press and release events.
 */
#include "platform/windows/input.hpp"

#include <windows.h>

#include <xinput.h>

namespace ql::platform::windows {
namespace {

// These tie the literal constants in input_events.cpp to the system headers, so a mismatch stops
// the build.
static_assert(LLKHF_INJECTED == 0x10 && LLKHF_EXTENDED == 0x01 && HC_ACTION == 0);
static_assert(WM_KEYUP == 0x0101 && WM_SYSKEYUP == 0x0105);
static_assert(KEYEVENTF_EXTENDEDKEY == 0x0001 && KEYEVENTF_KEYUP == 0x0002 && KEYEVENTF_SCANCODE == 0x0008);
static_assert(XINPUT_GAMEPAD_A == 0x1000 && XINPUT_GAMEPAD_Y == 0x8000 && XINPUT_GAMEPAD_DPAD_UP == 0x0001 &&
              XINPUT_GAMEPAD_BACK == 0x0020 && XINPUT_GAMEPAD_LEFT_SHOULDER == 0x0100);

using GetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

}  // namespace

unsigned inject_key(std::uint16_t target, KeyDirection direction) {
  const KeyInput values = key_input(target, direction);
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = values.virtual_key;
  input.ki.wScan = values.scan;
  input.ki.dwFlags = values.flags;
  input.ki.time = 0;
  input.ki.dwExtraInfo = static_cast<ULONG_PTR>(values.extra);
  // SendInput returns the number of records inserted, 0 when the input was blocked.
  return ::SendInput(1, &input, sizeof(INPUT));
}

std::uint32_t foreground_process_id() {
  const HWND window = ::GetForegroundWindow();
  if (window == nullptr) return 0;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  return pid;
}

XInputPads::XInputPads() {
  // From the system folder only, never from the launcher's or the current folder.
  for (const wchar_t* name : {L"xinput1_4.dll", L"xinput9_1_0.dll"}) {
    // xinput1_4 is tried before xinput9_1_0; the first that exports XInputGetState is kept.
    HMODULE library = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) continue;
    if (auto fn = ::GetProcAddress(library, "XInputGetState")) {
      library_ = library;
      get_state_ = reinterpret_cast<void*>(fn);
      return;
    }
    ::FreeLibrary(library);
  }
}

XInputPads::~XInputPads() {
  if (library_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(library_));
}

std::vector<PadButtonEvent> XInputPads::poll() {
  std::vector<PadButtonEvent> events;
  if (get_state_ == nullptr) return events;
  const auto get_state = reinterpret_cast<GetStateFn>(get_state_);
  for (int slot = 0; slot < kPadSlots; ++slot) {
    XINPUT_STATE state{};
    std::optional<PadState> pad;
    // A slot whose read fails is passed on as not connected, so its held buttons come out as
    // releases.
    if (get_state(static_cast<DWORD>(slot), &state) == ERROR_SUCCESS) {
      pad = PadState{state.Gamepad.wButtons, state.Gamepad.bLeftTrigger, state.Gamepad.bRightTrigger};
    }
    auto slot_events = tracker_.update(slot, pad);
    events.insert(events.end(), slot_events.begin(), slot_events.end());
  }
  return events;
}

std::vector<std::string> XInputPads::connected_names() {
  // Polled to refresh which slots are connected; the events it finds are dropped, so the next
  // poll() does not report them.
  poll();
  std::vector<std::string> names;
  for (int slot = 0; slot < kPadSlots; ++slot) {
    if (tracker_.connected(slot)) names.emplace_back("Xbox Controller");
  }
  return names;
}

}  // namespace ql::platform::windows

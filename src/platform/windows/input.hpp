#pragma once
// The Win32 half of the controls session: SendInput, the foreground window's process and XInput pads
// (the keyboard hook is in controls_input.cpp).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/input_events.hpp"

namespace ql::platform::windows {

// Injects one key event (SendInput of one record from key_input); the result is the system's count.
unsigned inject_key(std::uint16_t target, KeyDirection direction);

// The id of the process that owns the foreground window; 0 when there is none.
std::uint32_t foreground_process_id();

// XInput, loaded from the system folder; no library means no pads.
class XInputPads {
 public:
  XInputPads();
  XInputPads(const XInputPads&) = delete;
  XInputPads& operator=(const XInputPads&) = delete;
  ~XInputPads();

  bool available() const { return get_state_ != nullptr; }
  // Reads slots 0-3 and gives the presses and releases since the last poll.
  std::vector<PadButtonEvent> poll();
  // One display name per connected pad, in slot order: XInput pads are all "Xbox Controller".
  std::vector<std::string> connected_names();

 private:
  void* library_ = nullptr;
  void* get_state_ = nullptr;
  PadTracker tracker_;
};

}  // namespace ql::platform::windows

#pragma once
// The Win32 half of the controls session: the low-level keyboard hook on a thread of its own, SendInput,
// the foreground window's process and XInput pads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/input_events.hpp"

namespace ql::platform::windows {

// Decides for one decoded key whether the hook swallows it (true) or passes it on.
using KeyHandler = std::function<bool(const HookKey&)>;

// One low-level keyboard hook at a time, installed on its own thread with its message loop; the
// handler runs on that thread for every keyboard event of the desktop.
class LowLevelKeyboardHook {
 public:
  LowLevelKeyboardHook() = default;
  LowLevelKeyboardHook(const LowLevelKeyboardHook&) = delete;
  LowLevelKeyboardHook& operator=(const LowLevelKeyboardHook&) = delete;
  ~LowLevelKeyboardHook() { stop(); }

  // False when the hook could not be installed (or another one of ours is in place).
  bool start(KeyHandler handler);
  // Posts WM_QUIT to the hook thread and joins it.
  void stop();

 private:
  std::thread thread_;
  std::atomic<std::uint32_t> thread_id_{0};
};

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

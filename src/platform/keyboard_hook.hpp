#pragma once
// A system-wide low-level keyboard hook owned by one thread: the thread installs it, runs its message
// loop (the hook's callback runs on that thread, inside the loop) until a quit is posted to it, and
// removes it. Shaped after a Win32 WH_KEYBOARD_LL hook with GetMessage and PostThreadMessage(WM_QUIT).
#include <cstdint>
#include <functional>
#include <memory>

namespace ql::platform {

// One keyboard event as the hook sees it.
struct KeyEvent {
  std::uint32_t scan_code = 0;   // the hardware scan code; only its low byte names the key
  bool extended = false;         // the extended-key flag (the key's code is preceded by 0xE0)
  bool injected = false;         // the system marks the event as injected by a program
  bool key_up = false;           // a release (key-up or system key-up); anything else is a press
  std::uint64_t extra_info = 0;  // the event's extra-information field
};

enum class HookVerdict : std::uint8_t {
  Pass,     // hand the event on to the next hook
  Swallow,  // the event goes no further
};

using KeyCallback = std::function<HookVerdict(const KeyEvent&)>;

class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;
  // The calling thread's id, which post_quit names; never 0.
  virtual std::uint32_t current_thread_id() = 0;
  // Gives the calling thread its message queue, so that a quit posted from now on is kept.
  virtual void prepare_queue() = 0;
  // Installs the hook for the calling thread; false when it cannot be installed.
  virtual bool install(KeyCallback on_key) = 0;
  // Runs the calling thread's message loop until a quit arrives (or the loop fails).
  virtual void run_message_loop() = 0;
  // Removes the hook the calling thread installed.
  virtual void uninstall() = 0;
  // Posts a quit to the thread; false when that thread has no queue (it has ended).
  virtual bool post_quit(std::uint32_t thread_id) = 0;
};

// The platform's hook. Linux has no global hook for a desktop program: installing always fails.
std::shared_ptr<KeyboardHook> make_keyboard_hook();

}  // namespace ql::platform

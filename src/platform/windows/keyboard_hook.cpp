// The WH_KEYBOARD_LL hook with its message loop: the hook procedure runs on the installing thread,
// inside GetMessageW.
#include "platform/keyboard_hook.hpp"

#include <windows.h>

namespace ql::platform {
namespace {

static_assert(LLKHF_INJECTED == 0x10 && LLKHF_EXTENDED == 0x01 && HC_ACTION == 0);
static_assert(WM_KEYUP == 0x0101 && WM_SYSKEYUP == 0x0105);

// The hook procedure has no context argument: each hook thread keeps its callback here.
thread_local KeyCallback* t_callback = nullptr;

// Runs inside the system's frames: nothing may unwind through them, and every event it cannot judge
// goes on to the next hook.
LRESULT CALLBACK keyboard_proc(int code, WPARAM message, LPARAM data) noexcept {
  const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
  if (code == HC_ACTION && event != nullptr && t_callback != nullptr) {
    const KeyEvent key{static_cast<std::uint32_t>(event->scanCode), (event->flags & LLKHF_EXTENDED) != 0,
                       (event->flags & LLKHF_INJECTED) != 0, message == WM_KEYUP || message == WM_SYSKEYUP,
                       static_cast<std::uint64_t>(event->dwExtraInfo)};
    try {
      if ((*t_callback)(key) == HookVerdict::Swallow) return 1;
    } catch (...) {
    }
  }
  return ::CallNextHookEx(nullptr, code, message, data);
}

class WindowsKeyboardHook final : public KeyboardHook {
 public:
  std::uint32_t current_thread_id() override { return ::GetCurrentThreadId(); }
  void prepare_queue() override {
    MSG message;
    ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  }
  bool install(KeyCallback on_key) override {
    if (t_hook != nullptr) return false;
    t_owned = std::make_unique<KeyCallback>(std::move(on_key));
    t_callback = t_owned.get();
    t_hook = ::SetWindowsHookExW(WH_KEYBOARD_LL, &keyboard_proc, ::GetModuleHandleW(nullptr), 0);
    if (t_hook == nullptr) {
      t_callback = nullptr;
      t_owned.reset();
      return false;
    }
    return true;
  }
  void run_message_loop() override {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    }
  }
  void uninstall() override {
    if (t_hook != nullptr) ::UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
    t_callback = nullptr;
    t_owned.reset();
  }
  bool post_quit(std::uint32_t thread_id) override { return ::PostThreadMessageW(thread_id, WM_QUIT, 0, 0) != 0; }

 private:
  static thread_local HHOOK t_hook;
  static thread_local std::unique_ptr<KeyCallback> t_owned;
};

thread_local HHOOK WindowsKeyboardHook::t_hook = nullptr;
thread_local std::unique_ptr<KeyCallback> WindowsKeyboardHook::t_owned;

}  // namespace

std::shared_ptr<KeyboardHook> make_keyboard_hook() { return std::make_shared<WindowsKeyboardHook>(); }

}  // namespace ql::platform

// The controls session's capabilities on Windows: the WH_KEYBOARD_LL hook with its message loop,
// SendInput, the foreground window's process and XInput pads.
#include <mutex>
#include <thread>

#include <windows.h>

#include "platform/foreground.hpp"
#include "platform/key_injector.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/pad_source.hpp"
#include "platform/windows/input.hpp"

namespace ql::platform {
namespace {

// The hook procedure has no context argument: each hook thread keeps its callback here.
thread_local KeyCallback* t_callback = nullptr;

LRESULT CALLBACK keyboard_proc(int code, WPARAM message, LPARAM data) {
  const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
  if (code == HC_ACTION && event != nullptr && t_callback != nullptr) {
    const KeyEvent key{static_cast<std::uint32_t>(event->scanCode), (event->flags & LLKHF_EXTENDED) != 0,
                       (event->flags & LLKHF_INJECTED) != 0, message == WM_KEYUP || message == WM_SYSKEYUP,
                       static_cast<std::uint64_t>(event->dwExtraInfo)};
    if ((*t_callback)(key) == HookVerdict::Swallow) return 1;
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

class SendInputInjector final : public KeyInjector {
 public:
  void inject(const InjectedKey& key) override {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = key.scan_code;
    input.ki.dwFlags =
        KEYEVENTF_SCANCODE | (key.key_up ? KEYEVENTF_KEYUP : 0u) | (key.extended ? KEYEVENTF_EXTENDEDKEY : 0u);
    input.ki.dwExtraInfo = static_cast<ULONG_PTR>(key.extra_info);
    ::SendInput(1, &input, sizeof(INPUT));  // the outcome is not reported
  }
};

class WindowsForeground final : public Foreground {
 public:
  std::uint32_t process_id() override { return windows::foreground_process_id(); }
};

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

// XInput has no events: the connection polls slots 0-3 every few milliseconds while it waits.
class XInputConnection final : public PadConnection {
 public:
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
    const auto names = pads_.connected_names();
    for (const auto& name : names) out.push_back({name, true});
    return out;
  }

  bool available() const { return pads_.available(); }

 private:
  static constexpr std::chrono::milliseconds kPollInterval{8};
  windows::XInputPads pads_;
  std::vector<PadEvent> pending_;
};

class XInputSource final : public PadSource {
 public:
  std::unique_ptr<PadConnection> open() override {
    auto connection = std::make_unique<XInputConnection>();
    if (!connection->available()) return nullptr;
    return connection;
  }
};

}  // namespace

std::shared_ptr<KeyboardHook> make_keyboard_hook() { return std::make_shared<WindowsKeyboardHook>(); }
std::shared_ptr<KeyInjector> make_key_injector() { return std::make_shared<SendInputInjector>(); }
std::shared_ptr<Foreground> make_foreground() { return std::make_shared<WindowsForeground>(); }
std::shared_ptr<PadSource> make_pad_source() { return std::make_shared<XInputSource>(); }

}  // namespace ql::platform

/*
 * Windows' Foreground, made through make_foreground: reports the process that owns the focused
 * window, or 0 when no window has focus.
 */
#include "platform/foreground.hpp"

#include <windows.h>

namespace ql::platform {
namespace {

class WindowsForeground final : public Foreground {
 public:
  std::uint32_t process_id() override {
    const HWND window = ::GetForegroundWindow();
    if (window == nullptr) return 0;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    return pid;
  }
};

}  // namespace

std::shared_ptr<Foreground> make_foreground() { return std::make_shared<WindowsForeground>(); }

}  // namespace ql::platform

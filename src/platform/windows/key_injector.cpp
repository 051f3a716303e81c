// SendInput with one keyboard record: scan-code input, no virtual key, the system's own time.
#include "platform/key_injector.hpp"

#include <windows.h>

namespace ql::platform {
namespace {

class SendInputInjector final : public KeyInjector {
 public:
  void inject(const InjectedKey& key) override {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = 0;
    input.ki.wScan = key.scan_code;
    input.ki.dwFlags =
        KEYEVENTF_SCANCODE | (key.key_up ? KEYEVENTF_KEYUP : 0u) | (key.extended ? KEYEVENTF_EXTENDEDKEY : 0u);
    input.ki.time = 0;
    input.ki.dwExtraInfo = static_cast<ULONG_PTR>(key.extra_info);
    ::SendInput(1, &input, sizeof(INPUT));  // the outcome is not reported
  }
};

}  // namespace

std::shared_ptr<KeyInjector> make_key_injector() { return std::make_shared<SendInputInjector>(); }

}  // namespace ql::platform

#pragma once
// Synthesises keyboard events as if typed (Win32: SendInput with one scan-code input record).
#include <cstdint>
#include <memory>

namespace ql::platform {

struct InjectedKey {
  std::uint8_t scan_code = 0;    // the key's code, without the 0xE0 prefix
  bool extended = false;         // the key is an extended one (0xE0 prefix)
  bool key_up = false;           // a release; else a press
  std::uint32_t extra_info = 0;  // carried in the event's extra-information field
  friend bool operator==(const InjectedKey&, const InjectedKey&) = default;
};

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // The outcome is not reported: a key that cannot be injected is lost.
  virtual void inject(const InjectedKey& key) = 0;
};

// The platform's injector; on Linux it does nothing.
std::shared_ptr<KeyInjector> make_key_injector();

}  // namespace ql::platform

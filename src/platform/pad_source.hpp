#pragma once
// Game pads: their button events and the list of connected pads (Win32: XInput).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ql::platform {

enum class PadButton : std::uint8_t {
  South,
  East,
  West,
  North,
  LeftShoulder,
  RightShoulder,
  LeftTrigger,
  RightTrigger,
  Select,
  Start,
  LeftStick,
  RightStick,
  DpadUp,
  DpadDown,
  DpadLeft,
  DpadRight,
  Other,
};

struct PadEvent {
  enum class Kind : std::uint8_t { Pressed, Released, Other };
  Kind kind = Kind::Other;
  PadButton button = PadButton::Other;
};

struct PadInfo {
  std::string name;  // the pad's display name
  bool connected = false;
};

// An open pad library: owned by one thread at a time.
class PadConnection {
 public:
  virtual ~PadConnection() = default;
  // The next event, waiting at most `timeout`; nothing when none came.
  virtual std::optional<PadEvent> next_event(std::chrono::milliseconds timeout) = 0;
  // The pads known, in the library's order.
  virtual std::vector<PadInfo> pads() = 0;
};

class PadSource {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~PadSource() = default;
  // Opens the library afresh; null when it cannot be opened.
  virtual std::unique_ptr<PadConnection> open() = 0;
  // The time the pad waits are measured in.
  virtual Clock::time_point now() { return Clock::now(); }
};

// The platform's pads; on Linux the kernel's event devices with gamepad buttons.
std::shared_ptr<PadSource> make_pad_source();

}  // namespace ql::platform

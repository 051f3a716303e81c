#pragma once
// Which process owns the window the player is using (Win32: GetForegroundWindow and
// GetWindowThreadProcessId).
#include <cstdint>
#include <memory>

namespace ql::platform {

class Foreground {
 public:
  virtual ~Foreground() = default;
  // The process id of the foreground window's owner; 0 when there is none or it is unknown.
  virtual std::uint32_t process_id() = 0;
};

// The platform's foreground query; on Linux nobody is in the foreground.
std::shared_ptr<Foreground> make_foreground();

}  // namespace ql::platform

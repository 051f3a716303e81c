#pragma once
// Pads read from the kernel's event devices: every "event*" device in `folder` that has gamepad
// buttons, named by the device's own name. A folder without such devices means no pads.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/fd.hpp"
#include "platform/pad_source.hpp"

namespace ql::platform {

std::shared_ptr<PadSource> make_event_device_pads(std::filesystem::path folder);

// The reader over devices already open (non-blocking), as `make_event_device_pads` finds them; any
// readable descriptor stands in for a device in tests.
struct OpenEventDevice {
  UniqueFd fd;
  std::string name;
};
std::unique_ptr<PadConnection> connect_event_devices(std::vector<OpenEventDevice> devices);

}  // namespace ql::platform

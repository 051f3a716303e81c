#pragma once
// Pads read from the kernel's event devices: every "event*" device in `folder` that has gamepad
// buttons, named by the device's own name. A folder without such devices means no pads.
#include <filesystem>
#include <memory>

#include "platform/pad_source.hpp"

namespace ql::platform {

std::shared_ptr<PadSource> make_event_device_pads(std::filesystem::path folder);

}  // namespace ql::platform

#pragma once
// The connected gamepads' names, for the page.
#include <string>
#include <vector>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"
#include "lib/later.hpp"
#include "lib/timings.hpp"
#include "platform/pad_source.hpp"

namespace ql {

// The names of the connected pads in the library's order.
std::vector<std::string> connected_gamepad_names(platform::PadConnection& pads);
// Opens the pads afresh, lets them gather for `gather` (waiting at most `step` per event) and lists the
// connected ones; none when the pads cannot be opened. Blocks.
std::vector<std::string> enumerate_gamepads(platform::PadSource* source, Millis gather, Millis step);
// Page command: runs enumerate_gamepads on the blocking pool and answers from there; a failure of that
// task is an io error. Callers that come while an enumeration of the same pads runs share its answer,
// so a burst of calls holds one worker, not one each.
Later<std::vector<std::string>> list_gamepads(AppHandle& app);

}  // namespace ql

#include "commands/utils/controls/gamepads.hpp"

#include <exception>

#include "lib/task_runtime.hpp"
#include "lib/timings.hpp"

namespace ql {

std::vector<std::string> connected_gamepad_names(platform::PadConnection& pads) {
  std::vector<std::string> names;
  for (auto& pad : pads.pads()) {
    if (pad.connected) names.push_back(std::move(pad.name));
  }
  return names;
}

std::vector<std::string> enumerate_gamepads(platform::PadSource* source, Millis gather, Millis step) {
  if (!source) return {};
  auto pads = source->open();
  if (!pads) return {};
  const auto deadline = source->now() + gather;
  // The waits let the library take in the pads that are connected; the events are not used.
  while (source->now() < deadline) pads->next_event(step);
  return connected_gamepad_names(*pads);
}

Result<std::vector<std::string>> list_gamepads(AppHandle& app) {
  auto source = app.capabilities().pads;
  const Timings& timings = app.timings();
  try {
    auto names =
        app.runtime().blocking([source, gather = timings.controls_pad_gather, step = timings.controls_pad_gather_step] {
          return enumerate_gamepads(source.get(), gather, step);
        });
    return names.get();
  } catch (const std::exception& error) {
    return std::unexpected(app_error_from_task(error.what()));
  } catch (...) {
    return std::unexpected(app_error_from_task("the gamepad task failed"));
  }
}

}  // namespace ql

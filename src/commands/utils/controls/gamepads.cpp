#include "commands/utils/controls/gamepads.hpp"

#include <map>
#include <mutex>

#include "lib/await_blocking.hpp"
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

namespace {

using Names = std::vector<std::string>;

// The enumerations in flight, one per pad source, with the callers waiting for each. Leaked: an
// enumeration may settle on a pool thread until the process exits.
struct Enumerations {
  std::mutex mutex;
  std::map<const platform::PadSource*, std::vector<Settle<Names>>> waiting;
};

Enumerations& enumerations() {
  static auto* state = new Enumerations();
  return *state;
}

// Answers every caller of the source's enumeration in flight, and ends it.
void settle_enumeration(const platform::PadSource* source, const Result<Names>& names) {
  std::vector<Settle<Names>> callers;
  {
    auto& state = enumerations();
    std::lock_guard lock(state.mutex);
    auto node = state.waiting.extract(source);
    if (node) callers = std::move(node.mapped());
  }
  for (auto& caller : callers) caller(names);
}

}  // namespace

Later<Names> list_gamepads(AppHandle& app) {
  auto source = app.capabilities().pads;
  if (!source) return Later<Names>::ready(Names{});
  auto [later, settle] = Later<Names>::make();
  {
    auto& state = enumerations();
    std::lock_guard lock(state.mutex);
    auto [entry, first] = state.waiting.try_emplace(source.get());
    entry->second.push_back(std::move(settle));
    if (!first) return std::move(later);
  }
  const Timings& timings = app.timings();
  try {
    start_blocking(app.runtime(), [source, gather = timings.controls_pad_gather,
                                   step = timings.controls_pad_gather_step] {
      return enumerate_gamepads(source.get(), gather, step);
    }).then([source](Result<Names> names) { settle_enumeration(source.get(), names); });
  } catch (...) {
    settle_enumeration(source.get(), std::unexpected(app_error_from_task("the gamepad task could not start")));
  }
  return std::move(later);
}

}  // namespace ql

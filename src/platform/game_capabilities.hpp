#pragma once
// The composition root's one call for the game launch's capabilities of this platform: the process
// table, the spawner, the display adapters and the GPU preference.
#include "lib/capabilities.hpp"
#include "platform/gpu_preference.hpp"

namespace ql::platform {

// Called before start-up sets anything in the launcher's own environment (the preference compares the
// environment with what it inherited).
void fill_game_capabilities(Capabilities& capabilities);

}  // namespace ql::platform

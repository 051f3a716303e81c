#pragma once
// The composition root's one call for the game launch's capabilities of this platform: the process
// table, the spawner, the display adapters and the GPU preference.
#include "lib/capabilities.hpp"
#include "platform/gpu_preference.hpp"

namespace ql::platform {

void fill_game_capabilities(Capabilities& capabilities);

}  // namespace ql::platform

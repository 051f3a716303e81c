#include "platform/game_capabilities.hpp"

#include "platform/gpu_adapters.hpp"
#include "platform/process_table.hpp"
#include "platform/spawner.hpp"

namespace ql::platform {

void fill_game_capabilities(Capabilities& capabilities) {
  capabilities.processes = make_process_table();
  capabilities.spawner = make_spawner();
  capabilities.gpu_adapters = make_gpu_adapters();
  capabilities.gpu_preference = make_gpu_preference();
}

}  // namespace ql::platform

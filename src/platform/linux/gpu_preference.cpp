#include "platform/gpu_preference.hpp"
#include "platform/linux/mesa_gpu_preference.hpp"

namespace ql::platform {

// Made before start-up touches the launcher's environment, so what it sees now is what was inherited.
std::shared_ptr<GpuPreference> make_gpu_preference() {
  return make_mesa_gpu_preference(process_env().get(kMesaOffloadVariable), process_env());
}

}  // namespace ql::platform

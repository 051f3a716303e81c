#include <memory>

#include "platform/game_capabilities.hpp"
#include "platform/linux/drm_adapters.hpp"
#include "platform/linux/linux_spawner.hpp"
#include "platform/linux/proc_table.hpp"

namespace ql::platform {
namespace {

// Mesa's render-offload switch: 1 picks the other (usually the dedicated) GPU.
constexpr const char* kOffloadVariable = "DRI_PRIME";

class MesaGpuPreference final : public GpuPreference {
 public:
  std::vector<EnvVar> apply_for_game(const std::filesystem::path&, bool enabled) override {
    if (!enabled) return {};
    return {{kOffloadVariable, "1"}};
  }
  std::vector<EnvVar> launcher_env(bool enabled, const EnvSource& env) const override {
    // A value the player set keeps their choice of GPU.
    if (!enabled || env.get(kOffloadVariable)) return {};
    return {{kOffloadVariable, "1"}};
  }
};

}  // namespace

std::shared_ptr<GpuPreference> make_gpu_preference() { return std::make_shared<MesaGpuPreference>(); }

void fill_game_capabilities(Capabilities& capabilities) {
  capabilities.processes = make_proc_process_table();
  capabilities.spawner = make_posix_spawner();
  capabilities.gpu_adapters = make_drm_gpu_adapters();
  capabilities.gpu_preference = make_gpu_preference();
}

}  // namespace ql::platform

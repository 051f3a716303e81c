#include "platform/gpu_preference.hpp"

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

}  // namespace ql::platform

#include <memory>

#include "platform/gpu_preference.hpp"
#include "platform/linux/mesa_gpu_preference.hpp"

namespace ql::platform {
namespace {

// Mesa's render-offload switch: 1 picks the other (usually the dedicated) GPU.
constexpr const char* kOffloadVariable = "DRI_PRIME";

class MesaGpuPreference final : public GpuPreference {
 public:
  MesaGpuPreference(std::optional<std::string> inherited, const EnvSource& current)
      : inherited_(std::move(inherited)), current_(current) {}

  std::vector<EnvVar> apply_for_game(const std::filesystem::path&, bool enabled) override {
    if (enabled) return {{kOffloadVariable, "1"}};
    // Turned off after start-up set the switch for the launcher itself: the game must not inherit it.
    // A value the player gave the launcher is theirs and stays.
    if (!inherited_ && current_.get(kOffloadVariable)) return {{kOffloadVariable, std::nullopt}};
    return {};
  }
  std::vector<EnvVar> launcher_env(bool enabled, const EnvSource& env) const override {
    // A value the player set keeps their choice of GPU.
    if (!enabled || env.get(kOffloadVariable)) return {};
    return {{kOffloadVariable, "1"}};
  }

 private:
  std::optional<std::string> inherited_;
  const EnvSource& current_;
};

}  // namespace

std::shared_ptr<GpuPreference> make_mesa_gpu_preference(std::optional<std::string> inherited,
                                                        const EnvSource& current) {
  return std::make_shared<MesaGpuPreference>(std::move(inherited), current);
}

// Made before start-up touches the launcher's environment, so what it sees now is what was inherited.
std::shared_ptr<GpuPreference> make_gpu_preference() {
  return make_mesa_gpu_preference(process_env().get(kOffloadVariable), process_env());
}

}  // namespace ql::platform

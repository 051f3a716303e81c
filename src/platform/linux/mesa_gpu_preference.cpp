// Environment logic only, so other systems' test builds can compile it too.
#include "platform/linux/mesa_gpu_preference.hpp"

#include <memory>

namespace ql::platform {
namespace {

class MesaGpuPreference final : public GpuPreference {
 public:
  MesaGpuPreference(std::optional<std::string> inherited, const EnvSource& current)
      : inherited_(std::move(inherited)), current_(current) {}

  std::vector<EnvVar> apply_for_game(const std::filesystem::path&, bool enabled) override {
    if (enabled) return {{kMesaOffloadVariable, "1"}};
    // Turned off after start-up set the switch for the launcher itself: the game must not inherit it.
    // A value the player gave the launcher is theirs and stays.
    if (!inherited_ && current_.get(kMesaOffloadVariable)) return {{kMesaOffloadVariable, std::nullopt}};
    return {};
  }
  std::vector<EnvVar> launcher_env(bool enabled, const EnvSource& env) const override {
    // A value the player set keeps their choice of GPU.
    if (!enabled || env.get(kMesaOffloadVariable)) return {};
    return {{kMesaOffloadVariable, "1"}};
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

}  // namespace ql::platform

#pragma once
// The player's dedicated-GPU preference as the system applies it. Windows: per-application graphics
// values under the game's executables. Linux: Mesa's offload switch in the environment.
#include <filesystem>
#include <memory>
#include <vector>

#include "lib/env.hpp"
#include "platform/spawner.hpp"

namespace ql::platform {

class GpuPreference {
 public:
  virtual ~GpuPreference() = default;
  // Writes or removes the preference for the game's executables in `game_folder`; answers what the
  // game's process needs in its environment. Failures are ignored.
  virtual std::vector<EnvVar> apply_for_game(const std::filesystem::path& game_folder, bool enabled) = 0;
  // What the launcher's own process sets at start-up, before the webview exists, given its current
  // environment.
  virtual std::vector<EnvVar> launcher_env(bool enabled, const EnvSource& env) const = 0;
};

std::shared_ptr<GpuPreference> make_gpu_preference();

}  // namespace ql::platform

#include "platform/windows/user_gpu_preferences.hpp"

#include "platform/gpu_preference.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::platform::windows {

std::optional<std::string> gpu_preference_value_name(const std::filesystem::path& folder, std::string_view executable) {
  auto exe = to_wide(executable);
  if (!exe) return std::nullopt;
  std::error_code error;
  auto full = std::filesystem::absolute(folder / *exe, error);
  if (error) return std::nullopt;
  return path_utf8(full.lexically_normal().make_preferred());
}

PreferenceOutcome set_gpu_preference_value(RegistryRoot root, std::string_view key_path, std::string_view value_name,
                                           bool enabled) {
  auto key = RegistryKey::create(root, key_path);
  if (!key) return PreferenceOutcome::Failed;
  const auto current = key->read_string(value_name);
  if (enabled) {
    if (current == kHighPerformanceGpu) return PreferenceOutcome::KeptOurs;
    // Any other value under this name, of any type, is someone else's setting.
    if (key->has_value(value_name)) return PreferenceOutcome::LeftAlone;
    return key->write_string(value_name, kHighPerformanceGpu) ? PreferenceOutcome::Failed : PreferenceOutcome::Written;
  }
  if (current != kHighPerformanceGpu) {
    return key->has_value(value_name) ? PreferenceOutcome::LeftAlone : PreferenceOutcome::Absent;
  }
  return key->remove_value(value_name) ? PreferenceOutcome::Failed : PreferenceOutcome::Removed;
}

void apply_gpu_preference(const std::filesystem::path& folder, bool enabled) {
  for (std::string_view exe : {"game.exe", "rubyw.exe"}) {
    if (auto name = gpu_preference_value_name(folder, exe)) {
      set_gpu_preference_value(RegistryRoot::CurrentUser, kUserGpuPreferencesKey, *name, enabled);
    }
  }
}

}  // namespace ql::platform::windows

namespace ql::platform {
namespace {

class WindowsGpuPreference final : public GpuPreference {
 public:
  std::vector<EnvVar> apply_for_game(const std::filesystem::path& game_folder, bool enabled) override {
    windows::apply_gpu_preference(game_folder, enabled);
    return {};  // the system reads the registry values; the game's environment needs nothing
  }
  // The webview's switch is the GPU module's, the same on every platform; Windows adds nothing to it.
  std::vector<EnvVar> launcher_env(bool, const EnvSource&) const override { return {}; }
};

}  // namespace

std::shared_ptr<GpuPreference> make_gpu_preference() { return std::make_shared<WindowsGpuPreference>(); }

}  // namespace ql::platform

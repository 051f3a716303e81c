#pragma once
// GPU detection for the page and the dedicated-GPU preference: for the game before each launch, and
// for the launcher's own webview at start-up.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"
#include "lib/later.hpp"
#include "platform/gpu_adapters.hpp"
#include "platform/gpu_preference.hpp"

namespace ql {

inline constexpr std::string_view kWebviewArgsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kHighPerformanceSwitch = "--force_high_performance_gpu";

struct GpuInfo {
  std::optional<std::string> dedicated;
  std::vector<std::string> adapters;

  friend bool operator==(const GpuInfo&, const GpuInfo&) = default;
};

// False when the lower-cased name holds a virtual or remote-display marker.
bool is_real_adapter(std::string_view name);
// True when the lower-cased name holds a dedicated-GPU marker.
bool is_dedicated_adapter(std::string_view name);
// The real adapters in order; the dedicated one with the most memory (the later one on a tie).
GpuInfo build_gpu_info(const std::vector<platform::GpuAdapter>& adapters);
// {"dedicated", "adapters"} in that order.
PageValue gpu_info_json(const GpuInfo& info);

// Page command: the adapters listed on the blocking pool, answered from there.
Later<PageValue> get_gpu_info(AppHandle& app);

// Before a launch: the preference written for the game's executables in `game_folder`; answers the
// variables the game's process needs. Nothing when the platform has no preference.
std::vector<platform::EnvVar> apply_gpu_preference(AppHandle& app, const std::filesystem::path& game_folder,
                                                   bool enabled);

// What start-up sets in the launcher's own environment: the webview's high-performance switch added
// to its browser arguments, and what the platform's preference asks for. Nothing when it is off.
std::vector<platform::EnvVar> gpu_env_preference(bool enabled, const EnvSource& env,
                                                 const platform::GpuPreference* preference);

// Start-up, before any thread or webview exists: reads the settings and sets those variables in the
// process environment.
void apply_gpu_env_preference(const platform::GpuPreference* preference);

}  // namespace ql

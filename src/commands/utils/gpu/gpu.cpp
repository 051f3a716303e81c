/*
 * Classifies adapter names by case-insensitive substring markers, builds the page's GPU summary
 * from them, and applies the dedicated-GPU preference. get_gpu_info copies the adapter capability
 * and runs build_gpu_info, then gpu_info_json, on the blocking pool. apply_gpu_preference hands
 * the game folder to the platform's preference. apply_gpu_env_preference reads the settings,
 * computes the variables through gpu_env_preference, and writes each one that has a value into the
 * process environment.
 */
#include "commands/utils/gpu/gpu.hpp"

#include <cstdlib>

#include "lib/await_blocking.hpp"
#include "lib/settings_store.hpp"
#include "lib/try.hpp"
#include "lib/unicode_text.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace {

// Kept in lower case: names are lowered before the search, so a marker with a capital letter would
// never match.
constexpr std::string_view kVirtualMarkers[] = {"basic render", "basic display", "remote", "virtual",
                                                "parsec",       "hyper-v",       "citrix", "displaylink"};
constexpr std::string_view kDedicatedMarkers[] = {"nvidia",        "geforce",    "quadro",  "tesla",       "radeon rx",
                                                  "radeon(tm) rx", "radeon pro", "arc(tm)", "intel(r) arc"};

bool contains_marker(std::string_view name, std::span<const std::string_view> markers) {
  const std::string lowered = to_lower_unicode(name);
  for (const auto marker : markers)
    if (lowered.find(marker) != std::string::npos) return true;
  return false;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace

bool is_real_adapter(std::string_view name) { return !contains_marker(name, kVirtualMarkers); }

bool is_dedicated_adapter(std::string_view name) { return contains_marker(name, kDedicatedMarkers); }

GpuInfo build_gpu_info(const std::vector<platform::GpuAdapter>& adapters) {
  GpuInfo info;
  std::optional<std::uint64_t> best;
  for (const auto& adapter : adapters) {
    if (!is_real_adapter(adapter.name)) continue;
    info.adapters.push_back(adapter.name);
    // The first dedicated adapter is always taken while best is empty; with >=, a later adapter of
    // equal memory replaces it (4 GiB then 4 GiB: the second wins). Real adapters without a
    // dedicated marker are listed but never chosen.
    if (is_dedicated_adapter(adapter.name) && (!best || adapter.memory >= *best)) {
      best = adapter.memory;
      info.dedicated = adapter.name;
    }
  }
  return info;
}

PageValue gpu_info_json(const GpuInfo& info) {
  PageValue out = PageValue::object();
  out["dedicated"] = info.dedicated ? PageValue(*info.dedicated) : PageValue(nullptr);
  out["adapters"] = PageValue(info.adapters);
  return out;
}

Later<PageValue> get_gpu_info(AppHandle& app) {
  // Copied into the task, so the pool thread never touches app; with no capability the list is
  // empty, giving dedicated null and no adapters.
  auto adapters = app.capabilities().gpu_adapters;
  return start_blocking(app.runtime(), [adapters] {
    return gpu_info_json(build_gpu_info(adapters ? adapters->list() : std::vector<platform::GpuAdapter>{}));
  });
}

std::vector<platform::EnvVar> apply_gpu_preference(AppHandle& app, const std::filesystem::path& game_folder,
                                                   bool enabled) {
  const auto& preference = app.capabilities().gpu_preference;
  if (!preference) return {};
  return preference->apply_for_game(game_folder, enabled);
}

std::vector<platform::EnvVar> gpu_env_preference(bool enabled, const EnvSource& env,
                                                 const platform::GpuPreference* preference) {
  if (!enabled) return {};
  // The switch goes last: an existing "--foo" becomes "--foo --force_high_performance_gpu".
  std::string args(kHighPerformanceSwitch);
  // A value that is not UTF-8 or only blanks is replaced; any other keeps its text and gets the switch.
  if (auto old = env.get(kWebviewArgsVariable); old && is_valid_utf8(*old) && !is_blank(*old)) args = *old + " " + args;
  std::vector<platform::EnvVar> vars{{std::string(kWebviewArgsVariable), std::move(args)}};
  // With no platform preference, only the webview variable is returned.
  if (preference)
    for (auto& var : preference->launcher_env(enabled, env)) vars.push_back(std::move(var));
  return vars;
}

void apply_gpu_env_preference(const platform::GpuPreference* preference) {
  const EnvSource& env = process_env();
  // Variables without a value are skipped rather than written.
  for (const auto& var : gpu_env_preference(load_settings(env).gpu_dedicated, env, preference))
    if (var.value) set_process_env(var.name, *var.value);
}

}  // namespace ql

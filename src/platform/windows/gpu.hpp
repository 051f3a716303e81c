#pragma once
// The registry side of GPU detection and of the per-application GPU preference.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/registry.hpp"

namespace ql::platform::windows {

inline constexpr std::string_view kUserGpuPreferencesKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr std::string_view kHighPerformanceGpu = "GpuPreference=2;";
inline constexpr std::string_view kDisplayAdapterClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11cd-bfc1-08002be10318}";

// The value name of an executable: its full path, absolute, normalised, with backslashes, computed once
// so that enabling and disabling always name the same value. Nothing when the path is not valid Unicode.
std::optional<std::string> gpu_preference_value_name(const std::filesystem::path& folder, std::string_view executable);

enum class PreferenceOutcome : std::uint8_t {
  Written,    // our value was absent and is now set
  KeptOurs,   // our exact value was already there
  Removed,    // our exact value was deleted
  LeftAlone,  // a value someone else set (other data or type) is kept as it is
  Absent,     // disabling, and there was nothing
  Failed,     // the key or value could not be opened, read or written
};

// Enabling writes "GpuPreference=2;" only where the value is absent (or already exactly ours); a value
// the player set is left alone, and disabling deletes only our exact value.
PreferenceOutcome set_gpu_preference_value(RegistryRoot root, std::string_view key_path, std::string_view value_name,
                                           bool enabled);

// Applies the preference to "game.exe" and "rubyw.exe" in the folder, under HKCU's UserGpuPreferences.
void apply_gpu_preference(const std::filesystem::path& folder, bool enabled);

struct AdapterEntry {
  std::string name;
  std::uint64_t memory = 0;
  friend bool operator==(const AdapterEntry&, const AdapterEntry&) = default;
};

// Only the numbered subkeys (0000, 0001, ...) are adapters.
bool is_numbered_subkey(std::string_view name);
// The adapters of a display-adapter class key: "DriverDesc" names them, "HardwareInformation.qwMemorySize"
// (an 8-byte REG_QWORD) gives their memory, 0 otherwise; the first of equal names is kept.
std::vector<AdapterEntry> registry_adapters(RegistryRoot root, std::string_view class_key);
// The adapter-name command's output: one name per line, trimmed, blank lines and repeats dropped, each
// with memory 0.
std::vector<AdapterEntry> adapters_from_command_output(std::string_view output);

// The command that names the adapters when the registry gives none: PowerShell from the system folder by
// its absolute path, no window, at most `limit`, error output not piped. An empty list when it cannot run.
std::filesystem::path powershell_path(const std::filesystem::path& system_folder);
std::vector<AdapterEntry> command_adapters(const std::filesystem::path& program, std::chrono::milliseconds limit);

// The registry's adapters, else the command's.
std::vector<AdapterEntry> list_display_adapters(std::chrono::milliseconds command_limit);

}  // namespace ql::platform::windows

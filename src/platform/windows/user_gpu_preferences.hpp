#pragma once
// The per-application GPU preference: a value under HKCU's UserGpuPreferences for each of the game's
// executables.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/registry.hpp"

namespace ql::platform::windows {

inline constexpr std::string_view kUserGpuPreferencesKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr std::string_view kHighPerformanceGpu = "GpuPreference=2;";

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

}  // namespace ql::platform::windows

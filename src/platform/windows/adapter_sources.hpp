#pragma once
// The display adapters: the numbered subkeys of the display-adapter class key, else the names a
// PowerShell command gives.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/registry.hpp"

namespace ql::platform::windows {

inline constexpr std::string_view kDisplayAdapterClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11cd-bfc1-08002be10318}";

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

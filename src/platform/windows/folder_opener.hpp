#pragma once
// Shows a folder in the file explorer: explorer.exe from the Windows folder by its absolute path, with
// the folder as its one absolute argument (never a shell command line).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/windows/child_process.hpp"

namespace ql::platform::windows {

StartRequest explorer_request(const std::filesystem::path& windows_folder, const std::filesystem::path& folder);
// The explorer's process id; its handles are closed at once.
std::expected<std::uint32_t, std::error_code> open_folder(const std::filesystem::path& folder);

}  // namespace ql::platform::windows

#pragma once
// How a folder is shown in the file explorer: explorer.exe from the Windows folder by its absolute path,
// with the folder as its one absolute argument (never a shell command line).
#include <filesystem>

#include "platform/windows/child_process.hpp"

namespace ql::platform::windows {

StartRequest explorer_request(const std::filesystem::path& windows_folder, const std::filesystem::path& folder);

}  // namespace ql::platform::windows

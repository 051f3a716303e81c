#pragma once
// The user's known folders, as the operating system names them.
#include <expected>
#include <filesystem>
#include <system_error>

#include "lib/env.hpp"

namespace ql::platform {

// The roaming application-data folder; LauncherErrc::unknown_path ("unknown path") when it cannot be found.
std::expected<std::filesystem::path, std::error_code> roaming_app_data_dir(const EnvSource& env);

}  // namespace ql::platform

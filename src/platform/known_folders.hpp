#pragma once
// The user's known folders, as the operating system names them.
#include <expected>
#include <filesystem>
#include <string>

#include "lib/env.hpp"

namespace ql::platform {

// The roaming application-data folder; the error text is "unknown path" when it cannot be found.
std::expected<std::filesystem::path, std::string> roaming_app_data_dir(const EnvSource& env);

}  // namespace ql::platform

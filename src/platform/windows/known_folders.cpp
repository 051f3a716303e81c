#include "platform/known_folders.hpp"

#include "lib/launcher_error.hpp"
#include "platform/windows/core/known_folder.hpp"

namespace ql::platform {

// The system's known folder, not "APPDATA": the two may differ, and the environment is the player's.
std::expected<std::filesystem::path, std::error_code> roaming_app_data_dir(const EnvSource&) {
  if (auto folder = windows::roaming_app_data_folder()) return *folder;
  return std::unexpected(make_error_code(LauncherErrc::unknown_path));
}

}  // namespace ql::platform

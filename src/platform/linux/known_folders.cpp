#include "platform/known_folders.hpp"

#include "lib/launcher_error.hpp"

namespace ql::platform {

// An empty or relative value names no folder: the base-directory rules say to ignore it.
std::expected<std::filesystem::path, std::error_code> roaming_app_data_dir(const EnvSource& env) {
  if (auto data = absolute_path_var(env, "XDG_DATA_HOME")) return *data;
  if (auto home = absolute_path_var(env, "HOME")) return *home / ".local" / "share";
  return std::unexpected(make_error_code(LauncherErrc::unknown_path));
}

}  // namespace ql::platform

#include "platform/known_folders.hpp"

namespace ql::platform {

// An empty or relative value names no folder: the base-directory rules say to ignore it.
std::expected<std::filesystem::path, std::string> roaming_app_data_dir(const EnvSource& env) {
  if (auto data = absolute_path_var(env, "XDG_DATA_HOME")) return *data;
  if (auto home = absolute_path_var(env, "HOME")) return *home / ".local" / "share";
  return std::unexpected(std::string("unknown path"));
}

}  // namespace ql::platform

#include "platform/known_folders.hpp"

namespace ql::platform {
namespace {

// An empty or relative value names no folder: the base-directory rules say to ignore it.
std::optional<std::filesystem::path> absolute_var(const EnvSource& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_app_data_dir(const EnvSource& env) {
  if (auto data = absolute_var(env, "XDG_DATA_HOME")) return *data;
  if (auto home = absolute_var(env, "HOME")) return *home / ".local" / "share";
  return std::unexpected(std::string("unknown path"));
}

}  // namespace ql::platform

#include "lib/appdata_default.hpp"

#include <cstdlib>
#include <filesystem>

namespace ql {

std::optional<std::string> appdata_default(const EnvSource& env) {
  if (absolute_path_var(env, "APPDATA")) return std::nullopt;
  if (auto config = absolute_path_var(env, "XDG_CONFIG_HOME")) return config->string();
  if (auto home = absolute_path_var(env, "HOME")) return (*home / ".config").string();
  return std::nullopt;
}

void ensure_appdata_defined() {
  if (auto value = appdata_default(process_env())) ::setenv("APPDATA", value->c_str(), 1);
}

}  // namespace ql

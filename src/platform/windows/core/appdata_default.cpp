#include "lib/appdata_default.hpp"

#include <filesystem>

#include "platform/windows/core/known_folder.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql {

// Windows sets APPDATA for every session; a process started without it (a service's, a stripped
// environment) gets the roaming folder the system names, which the profile may have redirected.
std::optional<std::string> appdata_default(const EnvSource& env) {
  if (absolute_path_var(env, "APPDATA")) return std::nullopt;
  if (auto roaming = platform::windows::roaming_app_data_folder()) return platform::windows::path_utf8(*roaming);
  return std::nullopt;
}

void ensure_appdata_defined() {
  if (auto value = appdata_default(process_env())) set_process_env("APPDATA", *value);
}

}  // namespace ql

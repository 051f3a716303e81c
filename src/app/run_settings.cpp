#include "app/run_settings.hpp"

#include "build_config.hpp"
#include "lib/appdata_default.hpp"
#include "platform/known_folders.hpp"

namespace ql {

RunSettings process_run_settings() {
  ensure_appdata_defined();

  RunSettings settings;
  settings.env = &process_env();
  auto roaming = platform::roaming_app_data_dir(*settings.env);
  if (roaming) {
    settings.app_data_dir = *roaming / std::string(build::kIdentifier);
  } else {
    settings.app_data_dir = std::unexpected(roaming.error());
  }
  settings.runtime = std::shared_ptr<TaskRuntime>(make_task_runtime());
  settings.api_base_url = std::string(build::kApiBaseUrl);
  settings.connectivity_url = std::string(build::kConnectivityUrl);
  return settings;
}

}  // namespace ql

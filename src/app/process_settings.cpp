#include "app/process_settings.hpp"

#include "build_config.hpp"
#include "lib/appdata_default.hpp"
#include "platform/foreground.hpp"
#include "platform/game_capabilities.hpp"
#include "platform/key_injector.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/known_folders.hpp"
#include "platform/memory.hpp"
#include "platform/pad_source.hpp"
#include "platform/tls_trust.hpp"

namespace ql {

RunSettings process_run_settings() {
  ensure_appdata_defined();

  RunSettings settings;
  auto roaming = platform::roaming_app_data_dir(process_env());
  if (roaming) {
    settings.app_data_dir = *roaming / std::string(build::kIdentifier);
  } else {
    settings.app_data_dir = std::unexpected(roaming.error());
  }
  settings.runtime = std::shared_ptr<TaskRuntime>(make_task_runtime());
  settings.api_base_url = std::string(build::kApiBaseUrl);
  settings.connectivity_url = std::string(build::kConnectivityUrl);
  platform::fill_game_capabilities(settings.capabilities);
  // Controls session.
  settings.capabilities.keyboard_hook = platform::make_keyboard_hook();
  settings.capabilities.key_injector = platform::make_key_injector();
  settings.capabilities.foreground = platform::make_foreground();
  settings.capabilities.pads = platform::make_pad_source();
  // The https clients.
  settings.capabilities.tls_trust = platform::make_tls_trust();
  // The extraction's memory budget.
  settings.capabilities.memory = platform::make_memory_gauge();
  return settings;
}

}  // namespace ql

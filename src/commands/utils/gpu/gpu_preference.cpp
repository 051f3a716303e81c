#include "commands/utils/gpu/gpu_preference.hpp"

#include "lib/settings_store.hpp"

namespace ql {

bool get_gpu_preference(const AppHandle& app) { return load_settings(app.env()).gpu_dedicated; }

Result<void> set_gpu_preference(const AppHandle& app, bool enabled) {
  return save_gpu_dedicated_setting(enabled, app.env());
}

}  // namespace ql

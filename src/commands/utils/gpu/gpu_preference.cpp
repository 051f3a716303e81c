#include "commands/utils/gpu/gpu_preference.hpp"

#include "lib/settings_store.hpp"
#include "lib/timings.hpp"

namespace ql {

bool get_gpu_preference(const AppHandle& app) { return load_settings(app.env()).gpu_dedicated; }

Result<void> set_gpu_preference(const AppHandle& app, bool enabled) {
  // A sync command: it waits on the event-loop thread.
  return save_gpu_dedicated_setting(enabled, app.env(), app.timings().settings_lock_wait_event_loop);
}

}  // namespace ql

#pragma once
// The player's dedicated-GPU preference, kept in the launcher's settings.
#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

// The page commands. get answers false when the settings cannot be read; set fails when they cannot be
// written.
bool get_gpu_preference(const AppHandle& app);
Result<void> set_gpu_preference(const AppHandle& app, bool enabled);

}  // namespace ql

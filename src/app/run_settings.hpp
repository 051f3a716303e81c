#pragma once
// What the product's main and the test bridge's main share: the data folders, the task run time, the
// content API and connectivity URLs and the timings the host is built with.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/capabilities.hpp"
#include "lib/env.hpp"
#include "lib/task_runtime.hpp"
#include "lib/timings.hpp"

namespace ql {

struct RunSettings {
  const EnvSource* env = nullptr;
  // The roaming application-data folder joined with the application identifier, or "unknown path".
  std::expected<std::filesystem::path, std::string> app_data_dir = std::unexpected(std::string("unknown path"));
  std::shared_ptr<TaskRuntime> runtime;
  std::string api_base_url;
  std::string connectivity_url;
  Timings timings;
  // The platform's implementations of what the commands ask of the operating system.
  Capabilities capabilities;
};

// The product's settings: the process environment, the build's URLs and the default timings. Call it
// before any thread exists: it defines APPDATA when unset, and setenv is not thread-safe.
RunSettings process_run_settings();

}  // namespace ql

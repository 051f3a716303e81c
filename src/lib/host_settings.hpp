#pragma once
// What a host is built with and serves through the application handle: the data folder, the task run
// time, the content API and connectivity URLs, the https clients' CA file, the timings and the platform's
// capabilities. The product
// reads them from the process (app/process_settings.hpp); tests fill them in.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/capabilities.hpp"
#include "lib/env.hpp"
#include "lib/launcher_error.hpp"
#include "lib/task_runtime.hpp"
#include "lib/timings.hpp"

namespace ql {

struct RunSettings {
  std::shared_ptr<const EnvSource> env;  // null: the process environment
  // The roaming application-data folder joined with the application identifier, or why there is none.
  std::expected<std::filesystem::path, std::error_code> app_data_dir =
      std::unexpected(make_error_code(LauncherErrc::unknown_path));
  std::shared_ptr<TaskRuntime> runtime;
  std::string api_base_url;
  std::string connectivity_url;
  // A PEM file every https client trusts in place of the system's authorities: a local server's, in
  // test hosts; never in the product.
  std::optional<std::filesystem::path> tls_ca_file;
  Timings timings;
  // The platform's implementations of what the commands ask of the operating system.
  Capabilities capabilities;
};

}  // namespace ql

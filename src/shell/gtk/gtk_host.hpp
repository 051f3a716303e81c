#pragma once
// The product's host: a GTK 3 window with a WebKitGTK webview showing the embedded page.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/capabilities.hpp"
#include "lib/env.hpp"
#include "lib/task_runtime.hpp"
#include "lib/timings.hpp"
#include "shell/context.hpp"

namespace ql::shell {

struct GtkHostOptions {
  std::expected<std::filesystem::path, std::string> app_data_dir = std::unexpected(std::string("unknown path"));
  std::shared_ptr<TaskRuntime> runtime;
  const EnvSource* env = nullptr;  // null: the process environment
  Timings timings;
  std::string api_base_url;
  std::string connectivity_url;
  Capabilities capabilities;
};

std::unique_ptr<ApplicationHost> make_gtk_host(GtkHostOptions options);

}  // namespace ql::shell

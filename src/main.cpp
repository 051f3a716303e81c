// The launcher's process entry: the GTK host, handed to the start-up.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "build_config.hpp"
#include "lib/app/startup.hpp"
#include "lib/appdata_default.hpp"
#include "lib/env.hpp"
#include "lib/task_runtime.hpp"
#include "platform/game_capabilities.hpp"
#include "platform/known_folders.hpp"
#include "shell/gtk/gtk_host.hpp"

namespace {

int process_entry() {
  // Before any thread exists: setenv is not thread-safe.
  ql::ensure_appdata_defined();

  const ql::EnvSource& env = ql::process_env();
  ql::shell::GtkHostOptions options;
  auto roaming = ql::platform::roaming_app_data_dir(env);
  if (roaming) {
    options.app_data_dir = *roaming / std::string(ql::build::kIdentifier);
  } else {
    options.app_data_dir = std::unexpected(roaming.error());
  }
  options.runtime = std::shared_ptr<ql::TaskRuntime>(ql::make_task_runtime());
  options.env = &env;
  options.api_base_url = std::string(ql::build::kApiBaseUrl);
  options.connectivity_url = std::string(ql::build::kConnectivityUrl);
  ql::platform::fill_game_capabilities(options.capabilities);

  auto* host = ql::shell::make_gtk_host(std::move(options)).release();  // leaked: lives until _exit
  return ql::run(*host);
}

}  // namespace

int main() {
  const int code = process_entry();
  // Detached threads may still run: end without static destructors, after the streams are out.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}

// The launcher's process entry: the GTK host, handed to the start-up.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/run_settings.hpp"
#include "app/startup.hpp"
#include "shell/gtk/gtk_host.hpp"

namespace {

int process_entry() {
  ql::RunSettings settings = ql::process_run_settings();  // first: before any thread exists

  ql::shell::GtkHostOptions options;
  options.app_data_dir = std::move(settings.app_data_dir);
  options.runtime = std::move(settings.runtime);
  options.env = settings.env;
  options.timings = settings.timings;
  options.api_base_url = std::move(settings.api_base_url);
  options.connectivity_url = std::move(settings.connectivity_url);
  options.capabilities = settings.capabilities;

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

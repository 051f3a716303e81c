// The launcher's process entry: the GTK host, handed to the start-up.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/process_settings.hpp"
#include "app/startup.hpp"
#include "shell/gtk/gtk_host.hpp"

namespace {

int process_entry() {
  ql::RunSettings settings = ql::process_run_settings();  // first: before any thread exists
  // Leaked: the host lives until _exit.
  auto* host = ql::shell::make_gtk_host(std::move(settings)).release();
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

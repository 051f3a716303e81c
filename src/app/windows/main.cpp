// The Windows launcher's process entry: the WebView2 host, handed to the start-up. A GUI program: it
// opens no console, and its log lines reach only streams its starter handed it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/process_settings.hpp"
#include "app/startup.hpp"
#include "build_config.hpp"
#include "platform/windows/core/known_folder.hpp"
#include "shell/webview2/runtime_start.hpp"
#include "shell/webview2/webview2_host.hpp"

namespace {

int process_entry() {
  ql::RunSettings settings = ql::process_run_settings();  // first: before any thread exists
  ql::shell::Webview2HostOptions options;
  options.start_environment = ql::shell::runtime_environment_starter();
  // The runtime's default keeps its storage beside the executable, which a player cannot write under
  // Program Files: it lives in the player's local application data instead.
  if (auto local = ql::platform::windows::local_app_data_folder())
    options.user_data_folder = *local / std::string(ql::build::kIdentifier) / "WebView2";
  // Leaked: the host lives until the process ends.
  auto* host = ql::shell::make_webview2_host(std::move(settings), std::move(options)).release();
  return ql::run(*host);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const int code = process_entry();
  // Detached threads may still run: end without static destructors, after the streams are out.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

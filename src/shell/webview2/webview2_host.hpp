#pragma once
// The Windows product's host: a Win32 window with the WebView2 runtime's webview showing the embedded
// page, served from the resource-request event on the shell's local origin, with the page's calls and
// events as web messages.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/host_settings.hpp"
#include "shell/context.hpp"
#include "shell/webview2/webview2_api.hpp"

namespace ql::shell {

// Starts creating the runtime's environment: `handler` is called later from the calling thread's
// message loop. The error says why no runtime could be asked (none found, too old, the entry point
// failed with its HRESULT).
using EnvironmentStarter = std::function<std::expected<void, std::string>(
    PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

struct Webview2HostOptions {
  EnvironmentStarter start_environment;
  // The webview's storage; nothing: the runtime's default.
  std::optional<std::filesystem::path> user_data_folder;
};

// The host serves `settings` through the application handle; it needs a task run time.
std::unique_ptr<ApplicationHost> make_webview2_host(RunSettings settings, Webview2HostOptions options);

}  // namespace ql::shell

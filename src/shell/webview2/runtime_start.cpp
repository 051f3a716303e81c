#include "shell/webview2/runtime_start.hpp"

#include "lib/env.hpp"
#include "shell/webview2/runtime_lookup.hpp"

namespace ql::shell {

EnvironmentStarter runtime_environment_starter() {
  return [](PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> std::expected<void, std::string> {
    const webview2::SystemRuntimeSources sources(process_env());
    auto location = webview2::find_runtime(sources);
    if (!location) return std::unexpected(webview2::describe(location.error()));
    const std::filesystem::path folder =
        user_data_folder ? std::filesystem::path(user_data_folder) : std::filesystem::path();
    if (auto started = webview2::start_environment(*location, sources, folder, options, handler); !started)
      return std::unexpected(webview2::describe(started.error()));
    return {};
  };
}

}  // namespace ql::shell

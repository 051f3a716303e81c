#pragma once
// Finding the WebView2 runtime and starting its environment, the way the runtime's documented loader
// does: a WebView2Loader.dll beside the executable first (a distributor may ship it), otherwise the
// runtime's own embedded-browser library, found from a fixed-version folder named by
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or from the installed runtime's registry keys.
//
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS is read by the runtime itself when the environment starts; the
// lookup leaves it alone.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/webview2/webview2_api.hpp"

namespace ql {
class EnvSource;
}

namespace ql::shell::webview2 {

enum class RuntimeFault : std::uint8_t {
  NotFound,  // no loader beside the executable, no runtime installed or in the named folder
  TooOld,    // installed, but older than kMinimumRuntimeVersion
  Failed,    // found, but loading it or creating its environment failed (`hresult`)
};

struct RuntimeError {
  RuntimeFault kind = RuntimeFault::NotFound;
  HRESULT hresult = S_OK;
  std::string detail;  // what was found or tried, for the log
};

// One line for the log.
std::string describe(const RuntimeError& error);

enum class RuntimeSource : std::uint8_t {
  Loader,        // WebView2Loader.dll beside the executable
  FixedVersion,  // the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names
  Installed,     // the runtime the updater installed, per user or per machine
};

struct RuntimeLocation {
  RuntimeSource source = RuntimeSource::Installed;
  std::filesystem::path library;  // the DLL to load
  std::string version;            // installed: the version folder's name; empty otherwise
  std::string channel;            // installed: "" for the stable runtime, "beta", "dev" or "canary"
};

// The per-user and per-machine roots the runtime's updater writes under.
enum class RegistryScope : std::uint8_t { User, Machine };

// What the lookup reads, so that tests can give their own.
class RuntimeSources {
 public:
  virtual ~RuntimeSources() = default;
  virtual std::optional<std::string> env(std::string_view name) const = 0;
  // A string value; nothing when the key or the value is missing.
  virtual std::optional<std::string> registry_string(RegistryScope scope, std::string_view key,
                                                     std::string_view value) const = 0;
  virtual bool is_file(const std::filesystem::path& path) const = 0;
  virtual std::filesystem::path executable_folder() const = 0;
};

// The process's registry and files, `env` for the variables, and `executable_folder` (the running
// program's own when empty) for the loader beside it.
class SystemRuntimeSources final : public RuntimeSources {
 public:
  explicit SystemRuntimeSources(const EnvSource& env, std::filesystem::path executable_folder = {});
  std::optional<std::string> env(std::string_view name) const override;
  std::optional<std::string> registry_string(RegistryScope scope, std::string_view key,
                                             std::string_view value) const override;
  bool is_file(const std::filesystem::path& path) const override;
  std::filesystem::path executable_folder() const override;

 private:
  const EnvSource& env_;
  std::filesystem::path executable_folder_;
};

// The client GUIDs of the runtime's release channels, stable first.
struct RuntimeChannel {
  std::string_view name;
  std::string_view client_guid;
};
inline constexpr RuntimeChannel kRuntimeChannels[] = {
    {"", "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {"beta", "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {"dev", "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {"canary", "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
};

// Where the updater keeps each channel's state: the value "EBWebView" of this key (under HKCU, or
// under HKLM in its 32-bit view or, on a 32-bit system, its only one) names the installed version's
// folder, whose name is the version.
std::string client_state_key(std::string_view client_guid, bool machine_wow64);
inline constexpr std::string_view kClientStateValue = "EBWebView";

// The embedded-browser library below a version folder, for this program's architecture.
std::filesystem::path embedded_browser_library(const std::filesystem::path& version_folder);

// A version "a.b.c.d" (four decimal numbers); nothing otherwise.
std::optional<std::array<std::uint32_t, 4>> parse_runtime_version(std::string_view text);

std::expected<RuntimeLocation, RuntimeError> find_runtime(const RuntimeSources& sources);

// Loads the library and starts creating the environment; the handler is called later, from this
// thread's message loop. `user_data_folder` is the host's choice; for the runtime's own library,
// WEBVIEW2_USER_DATA_FOLDER overrides it, as the loader does.
std::expected<void, RuntimeError> start_environment(
    const RuntimeLocation& location, const RuntimeSources& sources, const std::filesystem::path& user_data_folder,
    ICoreWebView2EnvironmentOptions* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace ql::shell::webview2

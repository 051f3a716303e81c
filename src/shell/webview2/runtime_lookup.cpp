#include "shell/webview2/runtime_lookup.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

#include "lib/env.hpp"
#include "lib/path_text.hpp"
#include "platform/self_process.hpp"
#include "platform/windows/registry.hpp"

namespace ql::shell::webview2 {
namespace {

using platform::windows::RegistryKey;
using platform::windows::RegistryRoot;

constexpr std::string_view kLoaderName = "WebView2Loader.dll";
constexpr std::string_view kBrowserFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr std::string_view kChannelPreferenceVariable = "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE";
constexpr std::string_view kUserDataFolderVariable = "WEBVIEW2_USER_DATA_FOLDER";

#if defined(__x86_64__)
constexpr std::string_view kArchitecture = "x64";
#elif defined(__aarch64__)
constexpr std::string_view kArchitecture = "arm64";
#else
constexpr std::string_view kArchitecture = "x86";
#endif

std::string version_text(const std::array<std::uint32_t, 4>& version) {
  std::string text;
  for (std::uint32_t part : version) {
    if (!text.empty()) text += '.';
    text += std::to_string(part);
  }
  return text;
}

RuntimeError not_found(std::string detail) { return {RuntimeFault::NotFound, S_OK, std::move(detail)}; }

RuntimeError failed(HRESULT hresult, std::string detail) { return {RuntimeFault::Failed, hresult, std::move(detail)}; }

// The channel's installed version, looked for per user first, then per machine, as the loader does.
struct Candidate {
  std::filesystem::path folder;
  std::array<std::uint32_t, 4> version{};
};
std::vector<Candidate> installed_candidates(const RuntimeSources& sources, std::string_view client_guid) {
  struct Place {
    RegistryScope scope;
    bool wow64;
  };
  constexpr Place places[] = {
      {RegistryScope::User, false}, {RegistryScope::Machine, true}, {RegistryScope::Machine, false}};
  std::vector<Candidate> found;
  for (const Place& place : places) {
    auto folder_text =
        sources.registry_string(place.scope, client_state_key(client_guid, place.wow64), kClientStateValue);
    if (!folder_text || folder_text->empty()) continue;
    std::filesystem::path folder = path_from_utf8(*folder_text);
    auto version = parse_runtime_version(path_to_utf8(folder.filename()));
    if (!version) continue;  // not a version folder: not an install the loader would take
    found.push_back({std::move(folder), *version});
  }
  return found;
}

}  // namespace

std::string describe(const RuntimeError& error) {
  std::string text;
  switch (error.kind) {
    case RuntimeFault::NotFound:
      text = "WebView2 runtime not found";
      break;
    case RuntimeFault::TooOld:
      text = "WebView2 runtime too old (needs " + version_text(kMinimumRuntimeVersion) + ")";
      break;
    case RuntimeFault::Failed: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error.hresult));
      text = std::string("WebView2 runtime failed (") + code + ")";
      break;
    }
  }
  if (!error.detail.empty()) text += ": " + error.detail;
  return text;
}

SystemRuntimeSources::SystemRuntimeSources(const EnvSource& env, std::filesystem::path executable_folder)
    : env_(env), executable_folder_(std::move(executable_folder)) {}

std::optional<std::string> SystemRuntimeSources::env(std::string_view name) const { return env_.get(name); }

std::optional<std::string> SystemRuntimeSources::registry_string(RegistryScope scope, std::string_view key,
                                                                 std::string_view value) const {
  auto opened =
      RegistryKey::open(scope == RegistryScope::User ? RegistryRoot::CurrentUser : RegistryRoot::LocalMachine, key);
  if (!opened) return std::nullopt;
  return opened->read_string(value);
}

bool SystemRuntimeSources::is_file(const std::filesystem::path& path) const {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::filesystem::path SystemRuntimeSources::executable_folder() const {
  if (!executable_folder_.empty()) return executable_folder_;
  auto executable = platform::current_executable();
  return executable ? executable->parent_path() : std::filesystem::path();
}

std::string client_state_key(std::string_view client_guid, bool machine_wow64) {
  std::string key = machine_wow64 ? "SOFTWARE\\WOW6432Node\\Microsoft" : "SOFTWARE\\Microsoft";
  key += "\\EdgeUpdate\\ClientState\\";
  key += client_guid;
  return key;
}

std::filesystem::path embedded_browser_library(const std::filesystem::path& version_folder) {
  return version_folder / "EBWebView" / std::filesystem::path(kArchitecture) / "EmbeddedBrowserWebView.dll";
}

std::optional<std::array<std::uint32_t, 4>> parse_runtime_version(std::string_view text) {
  std::array<std::uint32_t, 4> version{};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t part = 0; part < version.size(); ++part) {
    if (part > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    auto [next, error] = std::from_chars(at, end, version[part]);
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return version;
}

std::expected<RuntimeLocation, RuntimeError> find_runtime(const RuntimeSources& sources) {
  const std::filesystem::path executable_folder = sources.executable_folder();
  if (!executable_folder.empty()) {
    std::filesystem::path loader = executable_folder / path_from_utf8(kLoaderName);
    if (sources.is_file(loader)) return RuntimeLocation{RuntimeSource::Loader, std::move(loader), {}, {}};
  }

  // A fixed-version folder named by the variable is the only place then looked at, as with the loader;
  // a relative name is taken from the executable's folder.
  if (auto named = sources.env(kBrowserFolderVariable); named && !named->empty()) {
    std::filesystem::path folder = path_from_utf8(*named);
    if (folder.is_relative()) folder = executable_folder / folder;
    std::filesystem::path library = embedded_browser_library(folder);
    if (!sources.is_file(library)) {
      return std::unexpected(not_found(std::string(kBrowserFolderVariable) + " names " + path_to_utf8(folder) +
                                       ", which holds no " + path_to_utf8(library.filename())));
    }
    return RuntimeLocation{RuntimeSource::FixedVersion, std::move(library), {}, {}};
  }

  std::vector<RuntimeChannel> channels(std::begin(kRuntimeChannels), std::end(kRuntimeChannels));
  if (sources.env(kChannelPreferenceVariable) == "1") std::reverse(channels.begin(), channels.end());

  std::optional<std::string> too_old;
  for (const RuntimeChannel& channel : channels) {
    for (Candidate& candidate : installed_candidates(sources, channel.client_guid)) {
      if (candidate.version < kMinimumRuntimeVersion) {
        if (!too_old) too_old = version_text(candidate.version);
        continue;
      }
      std::filesystem::path library = embedded_browser_library(candidate.folder);
      if (!sources.is_file(library)) continue;
      return RuntimeLocation{RuntimeSource::Installed, std::move(library), version_text(candidate.version),
                             std::string(channel.name)};
    }
  }
  if (too_old) return std::unexpected(RuntimeError{RuntimeFault::TooOld, S_OK, "version " + *too_old + " installed"});
  return std::unexpected(not_found({}));
}

std::expected<void, RuntimeError> start_environment(
    const RuntimeLocation& location, const RuntimeSources& sources, const std::filesystem::path& user_data_folder,
    ICoreWebView2EnvironmentOptions* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::string name = path_to_utf8(location.library);
  // The full path, with the library's own folder searched for what it imports. It stays loaded: the
  // environment lives as long as the process.
  HMODULE module = ::LoadLibraryExW(location.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return std::unexpected(failed(HRESULT_FROM_WIN32(::GetLastError()), "cannot load " + name));

  const char* export_name =
      location.source == RuntimeSource::Loader ? kCreateEnvironmentExport : kCreateEnvironmentInternalExport;
  FARPROC entry = ::GetProcAddress(module, export_name);
  if (entry == nullptr) {
    return std::unexpected(failed(HRESULT_FROM_WIN32(::GetLastError()), name + " has no " + export_name));
  }

  HRESULT result = S_OK;
  if (location.source == RuntimeSource::Loader) {
    // The loader applies the override variables itself.
    auto create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(reinterpret_cast<void*>(entry));
    result = create(nullptr, user_data_folder.empty() ? nullptr : user_data_folder.c_str(), options, handler);
  } else {
    std::filesystem::path folder = user_data_folder;
    if (auto named = sources.env(kUserDataFolderVariable); named && !named->empty()) folder = path_from_utf8(*named);
    auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(reinterpret_cast<void*>(entry));
    result =
        create(true, location.source == RuntimeSource::FixedVersion ? kRuntimeTypeFixedVersion : kRuntimeTypeInstalled,
               folder.empty() ? nullptr : folder.c_str(), options, handler);
  }
  if (FAILED(result)) return std::unexpected(failed(result, "creating the environment from " + name));
  return {};
}

}  // namespace ql::shell::webview2

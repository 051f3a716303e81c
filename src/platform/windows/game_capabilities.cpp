// The game launch's capabilities on Windows: the Toolhelp process table, CreateProcessW, the display
// adapters' class key with its command fallback, and the per-application GPU preference values.
#include "platform/game_capabilities.hpp"

#include <windows.h>

#include "lib/app_error.hpp"
#include "platform/gpu_adapters.hpp"
#include "platform/process_table.hpp"
#include "platform/spawner.hpp"
#include "platform/windows/child_process.hpp"
#include "platform/windows/gpu.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/processes.hpp"
#include "platform/windows/wide.hpp"

namespace ql::platform {
namespace {

// The longest the adapter-name command may run (it starts a PowerShell, which can take seconds).
constexpr std::chrono::milliseconds kAdapterCommandLimit{15'000};
constexpr std::string_view kWebviewArguments = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
constexpr std::string_view kHighPerformanceSwitch = "--force_high_performance_gpu";

// Process listing and killing over windows::list_processes and kill_process, with failures given
// as the system's error text.
class WindowsProcessTable final : public ProcessTable {
 public:
  std::expected<std::vector<ProcessEntry>, std::string> list() override {
    auto processes = windows::list_processes();
    // An empty table counts as a failed read and is reported with GetLastError's text.
    if (processes.empty()) return std::unexpected(os_error_text(windows::last_win32_error()));
    std::vector<ProcessEntry> out;
    out.reserve(processes.size());
    for (auto& p : processes) out.push_back({p.pid, std::move(p.name)});
    return out;
  }

  std::expected<void, std::string> kill(std::uint32_t pid, std::string_view name) override {
    const auto error = windows::kill_process(pid, name);
    if (!error) return {};
    // Ended meanwhile (no such process, or only its object is left), or the id is another program's now.
    const auto code = static_cast<DWORD>(error.value());
    if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_FOUND) return {};
    return std::unexpected(os_error_text(error));
  }
};

// The launcher's environment block with the request's variables set on top (or taken out of it).
std::expected<std::wstring, std::string> environment_block(const std::vector<EnvVar>& extra) {
  // Entries are copied out of the system block so that it can be freed at once; a null block
  // leaves the list empty.
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a run of NUL-ended strings closed by an empty one, so each step skips one entry
    // and its NUL.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& var : extra) {
    auto name = windows::to_wide(var.name);
    auto value = windows::to_wide(var.value.value_or(std::string()));
    // A name must be valid UTF-8, non-empty and free of '=' and NUL (the count 2 puts the NUL into
    // the set); an unset variable is checked with an empty value.
    if (!name || !value || name->empty() || name->find_first_of(L"=\0", 0, 2) != std::wstring::npos) {
      return std::unexpected(std::string("The environment variable ") + var.name + " cannot be set");
    }
    const std::wstring prefix = *name + L"=";
    // Every entry whose name matches is removed, duplicates included, with case ignored as Windows
    // does for variable names; for example extra {"PATH", unset} drops "Path=...".
    std::erase_if(entries, [&](const std::wstring& e) {
      return e.size() >= prefix.size() &&
             ::CompareStringOrdinal(e.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                    static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
    });
    // Only a variable with a value is put back, so an unset one stays removed.
    if (var.value) entries.push_back(prefix + *value);
  }
  std::wstring out;
  for (const auto& e : entries) out.append(e).push_back(L'\0');
  // Each entry already ends in its own NUL; this one closes the block.
  out.push_back(L'\0');
  return out;
}

class WindowsSpawner final : public Spawner {
 public:
  std::expected<void, std::string> spawn(const SpawnRequest& request) override {
    // Relative paths are refused and reported with ERROR_BAD_PATHNAME's system text, so the child
    // never depends on the launcher's current folder.
    if (!request.program.is_absolute() || !request.working_dir.is_absolute()) {
      return std::unexpected(os_error_text(windows::win32_error(ERROR_BAD_PATHNAME)));
    }
    // With no extra variables the child inherits the launcher's environment through
    // start_detached, given no arguments.
    if (request.extra_env.empty()) {
      auto started = windows::start_detached({request.program, {}, request.working_dir, 0});
      if (!started) return std::unexpected(os_error_text(started.error()));
      return {};
    }
    auto block = environment_block(request.extra_env);
    if (!block) return std::unexpected(block.error());
    std::wstring line = windows::command_line(request.program, {});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CREATE_UNICODE_ENVIRONMENT is needed because the block is UTF-16; no handles are inherited.
    // Both returned handles are closed right after, so the child runs on and is never waited on.
    if (!::CreateProcessW(request.program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          block->data(), request.working_dir.c_str(), &startup, &info)) {
      return std::unexpected(os_error_text(windows::last_win32_error()));
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
  }
};

class WindowsGpuAdapters final : public GpuAdapters {
 public:
  std::vector<GpuAdapter> list() override {
    std::vector<GpuAdapter> out;
    for (auto& a : windows::list_display_adapters(kAdapterCommandLimit)) out.push_back({std::move(a.name), a.memory});
    return out;
  }
};

// True for empty text too, so an empty old value counts as unset.
bool is_blank_text(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

class WindowsGpuPreference final : public GpuPreference {
 public:
  std::vector<EnvVar> apply_for_game(const std::filesystem::path& game_folder, bool enabled) override {
    windows::apply_gpu_preference(game_folder, enabled);
    return {};  // the system reads the registry values; the game's environment needs nothing
  }

  // When enabled, the high-performance switch is appended to any non-blank value already set:
  // "--foo" becomes "--foo --force_high_performance_gpu", while an unset or blank value gives the
  // switch alone.
  std::vector<EnvVar> launcher_env(bool enabled, const EnvSource& env) const override {
    if (!enabled) return {};
    const auto old = env.get(kWebviewArguments);  // not valid UTF-16 reads as unset
    std::string value(kHighPerformanceSwitch);
    if (old && !is_blank_text(*old)) value = *old + " " + value;
    return {{std::string(kWebviewArguments), std::move(value)}};
  }
};

}  // namespace

// Fills the four game capabilities with new Windows objects on each call.
void fill_game_capabilities(Capabilities& capabilities) {
  capabilities.processes = std::make_shared<WindowsProcessTable>();
  capabilities.spawner = std::make_shared<WindowsSpawner>();
  capabilities.gpu_adapters = std::make_shared<WindowsGpuAdapters>();
  capabilities.gpu_preference = make_gpu_preference();
}

std::shared_ptr<GpuPreference> make_gpu_preference() { return std::make_shared<WindowsGpuPreference>(); }

}  // namespace ql::platform

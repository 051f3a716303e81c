// CreateProcessW with the launcher's environment block and the request's variables on top.
#include "platform/spawner.hpp"

#include <windows.h>

#include "lib/launcher_error.hpp"
#include "lib/try.hpp"
#include "platform/windows/child_process.hpp"
#include "platform/windows/core/os_error.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::platform {
namespace {

// The launcher's environment block with the request's variables set on top (or taken out of it).
std::expected<std::wstring, std::error_code> environment_block(const std::vector<EnvVar>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& var : extra) {
    auto name = windows::to_wide(var.name);
    auto value = windows::to_wide(var.value.value_or(std::string()));
    if (!name || !value || name->empty() || name->find_first_of(L"=\0", 0, 2) != std::wstring::npos) {
      return std::unexpected(make_error_code(LauncherErrc::environment_not_settable));
    }
    const std::wstring prefix = *name + L"=";
    std::erase_if(entries, [&](const std::wstring& e) {
      return e.size() >= prefix.size() &&
             ::CompareStringOrdinal(e.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                    static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
    });
    if (var.value) entries.push_back(prefix + *value);
  }
  std::wstring out;
  for (const auto& e : entries) out.append(e).push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

class WindowsSpawner final : public Spawner {
 public:
  std::expected<void, std::error_code> spawn(const SpawnRequest& request) override {
    if (!request.program.is_absolute() || !request.working_dir.is_absolute()) {
      return std::unexpected(windows::win32_error(ERROR_BAD_PATHNAME));
    }
    if (request.extra_env.empty()) {
      auto started = windows::start_detached({request.program, {}, request.working_dir, 0});
      if (!started) return std::unexpected(started.error());
      return {};
    }
    std::wstring block = QL_TRY(environment_block(request.extra_env));
    std::wstring line = windows::command_line(request.program, {});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(request.program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          block.data(), request.working_dir.c_str(), &startup, &info)) {
      return std::unexpected(windows::last_win32_error());
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
  }
};

}  // namespace

std::shared_ptr<Spawner> make_spawner() { return std::make_shared<WindowsSpawner>(); }

}  // namespace ql::platform

#include "platform/self_process.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>

#include "lib/launcher_error.hpp"
#include "platform/windows/child_process.hpp"
#include "platform/windows/core/os_error.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::platform {

UpdateStyle update_style() { return UpdateStyle::RunInstaller; }

std::filesystem::path package_installer() { return windows::system_folder() / L"msiexec.exe"; }

std::expected<std::filesystem::path, std::error_code> current_executable() {
  // GetModuleFileNameW cuts the name at the buffer's size: grow until it fits (long paths too).
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(windows::last_win32_error());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::unexpected(windows::win32_error(ERROR_FILENAME_EXCED_RANGE));
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::vector<std::string>, std::error_code> current_arguments() {
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (split == nullptr) return std::unexpected(windows::last_win32_error());
  std::vector<std::string> arguments;
  bool valid = true;
  for (int i = 0; i < count && valid; ++i) {
    auto text = windows::to_utf8(split[i]);
    if (text)
      arguments.push_back(std::move(*text));
    else
      valid = false;
  }
  ::LocalFree(split);
  if (!valid) return std::unexpected(make_error_code(LauncherErrc::arguments_not_unicode));
  if (arguments.empty()) return std::unexpected(make_error_code(LauncherErrc::no_arguments));
  return arguments;
}

std::expected<void, std::error_code> start_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments) {
  windows::StartRequest request;
  request.program = program;
  for (const auto& argument : arguments) {
    auto wide = windows::to_wide(argument);
    if (!wide) return std::unexpected(make_error_code(LauncherErrc::argument_not_utf8));
    request.arguments.push_back(std::move(*wide));
  }
  if (auto started = windows::start_detached(request); !started) return std::unexpected(started.error());
  return {};
}

std::error_code restart_as(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // Windows replaces no running image: the new process starts and this one ends.
  const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
  if (auto started = start_program(program, rest); !started) return started.error();
  std::fflush(nullptr);
  ::ExitProcess(0);
}

}  // namespace ql::platform

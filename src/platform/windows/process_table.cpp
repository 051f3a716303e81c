#include "platform/windows/toolhelp_snapshot.hpp"

#include <windows.h>

#include <tlhelp32.h>

#include "platform/process_table.hpp"
#include "platform/windows/core/os_error.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::platform::windows {
namespace {

std::string file_name_of(std::wstring_view path) {
  const auto slash = path.find_last_of(L"\\/");
  return to_utf8_lossy(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::expected<std::vector<ProcessEntry>, std::error_code> list_processes() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::unexpected(last_win32_error());
  std::vector<ProcessEntry> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  BOOL more = ::Process32FirstW(snapshot, &entry);
  for (; more; more = ::Process32NextW(snapshot, &entry)) {
    processes.push_back({static_cast<std::uint32_t>(entry.th32ProcessID), file_name_of(entry.szExeFile)});
  }
  // The walk ends with ERROR_NO_MORE_FILES; anything else cut the list short.
  const auto ended = last_win32_error();
  ::CloseHandle(snapshot);
  if (ended.value() != ERROR_NO_MORE_FILES) return std::unexpected(ended);
  return processes;
}

std::error_code kill_process(std::uint32_t pid, std::string_view expected_name) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return last_win32_error();
  std::error_code result;
  DWORD exit_code = 0;
  wchar_t image[32768];
  DWORD length = sizeof image / sizeof image[0];
  if (!::QueryFullProcessImageNameW(process, 0, image, &length)) {
    result = last_win32_error();
  } else if (::GetExitCodeProcess(process, &exit_code) && exit_code != STILL_ACTIVE) {
    // Ended already, its object kept alive by someone's handle: there is nothing left to kill.
    result = win32_error(ERROR_INVALID_PARAMETER);
  } else if (!same_process_name(file_name_of(std::wstring_view(image, length)), expected_name)) {
    result = win32_error(ERROR_NOT_FOUND);
  } else if (!::TerminateProcess(process, 1)) {
    result = last_win32_error();
  }
  ::CloseHandle(process);
  return result;
}

}  // namespace ql::platform::windows

namespace ql::platform {
namespace {

class WindowsProcessTable final : public ProcessTable {
 public:
  std::expected<std::vector<ProcessEntry>, std::error_code> list() override {
    auto processes = windows::list_processes();
    if (!processes) return std::unexpected(processes.error());
    std::vector<ProcessEntry> out;
    out.reserve(processes->size());
    for (auto& p : *processes) out.push_back({p.pid, std::move(p.name)});
    return out;
  }

  std::expected<void, std::error_code> kill(std::uint32_t pid, std::string_view name) override {
    const auto error = windows::kill_process(pid, name);
    if (!error) return {};
    // Ended meanwhile (no such process, or only its object is left), or the id is another program's now.
    const auto code = static_cast<DWORD>(error.value());
    if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_FOUND) return {};
    return std::unexpected(error);
  }
};

}  // namespace

std::shared_ptr<ProcessTable> make_process_table() { return std::make_shared<WindowsProcessTable>(); }

}  // namespace ql::platform

#pragma once
// The probe program built beside the test programs, and helpers to start and watch it.
#include <filesystem>
#include <string>

#include <windows.h>

namespace ql::test {

inline std::filesystem::path probe_program() {
  wchar_t self[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(self, length)).parent_path() / L"ql_windows_probe.exe";
}

// A copy of the probe under another name, in `folder`.
inline std::filesystem::path probe_copy(const std::filesystem::path& folder, const std::wstring& name) {
  std::filesystem::create_directories(folder);
  const auto copy = folder / name;
  std::filesystem::copy_file(probe_program(), copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

// Whether the process ends within the limit (a bound for a broken test, not a timing expectation).
inline bool wait_for_exit(DWORD pid, DWORD limit_ms = 60'000) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;  // already gone
  const bool ended = ::WaitForSingleObject(process, limit_ms) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

inline bool is_running(DWORD pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

}  // namespace ql::test

#pragma once
// The real launcher as a child process of a test under Wine: its own settings folder, its standard
// streams into a log file, its top-level windows found by its process id, its end and exit code.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ql::test {

// A launcher started with `variables` added to (or replacing those of) the test's environment.
class LauncherProcess {
 public:
  // `folder`: its working folder (empty: the test's).
  LauncherProcess(const std::filesystem::path& program, const std::filesystem::path& log,
                  const std::map<std::wstring, std::wstring>& variables, const std::filesystem::path& folder = {});
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return id_; }
  // The first visible top-level window of the process whose class is `window_class` (nullptr: any).
  HWND wait_for_window(const wchar_t* window_class, std::chrono::milliseconds limit) const;
  // The exit code once the process ended within `limit`; nothing when it still runs.
  std::optional<DWORD> wait_for_exit(std::chrono::milliseconds limit) const;
  // Ends the process if it still runs (a failed test leaves nothing behind).
  void kill() const;

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

std::wstring window_text(HWND window);
// The texts of the window's child controls of `child_class` ("Static", "Button"), in order.
std::vector<std::wstring> child_texts(HWND window, const wchar_t* child_class);
// Clicks the child button whose text (without "&") is `label`; false when there is none.
bool click_button(HWND window, const std::wstring& label);
// The process's window of this class, visible or not.
HWND find_process_window(DWORD process, const wchar_t* window_class);
// How many running processes have this executable file name.
int count_processes(const std::wstring& exe_name);
std::string read_file(const std::filesystem::path& file);
std::string utf8(const std::wstring& text);

}  // namespace ql::test

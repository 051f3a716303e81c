// The demo game's Windows half: CreateProcessW and a Win32 window.
#include <windows.h>

#include <string>

#include "demo_platform.hpp"
#include "lib/ascii.hpp"
#include "platform/windows/core/os_error.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::demo {
namespace {

// Identifies the tick timer, so WM_TIMER only calls the tick callback for this timer, and
// WM_DESTROY can kill it by the same id.
constexpr UINT_PTR kTickTimer = 1;
constexpr wchar_t kWindowClass[] = L"QuillomarchDemoGame";

// A static control breaks lines at "\r\n".
std::wstring window_text(const std::string& text) {
  std::wstring out;
  // If the UTF-8 text cannot be converted, the label shows "?" instead of failing. Each newline
  // gets a carriage return before it, so "a\nb" becomes L"a\r\nb".
  for (wchar_t c : platform::windows::to_wide(text).value_or(L"?")) {
    if (c == L'\n') out.push_back(L'\r');
    out.push_back(c);
  }
  return out;
}

// Per-window state reached through GWLP_USERDATA. It lives on run_window's stack, so it stays
// valid only while that function's message loop runs.
struct Window {
  std::function<Tick()> tick;
  HWND label = nullptr;
};

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // This is null until run_window stores the pointer. Messages that arrive during CreateWindowExW,
  // such as the first WM_SIZE, therefore skip the label work.
  auto* window = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_TIMER:
      if (window && wparam == kTickTimer) {
        const Tick tick = window->tick();
        // A stopping tick destroys the window. WM_DESTROY then posts WM_QUIT, which ends
        // run_window's loop. Otherwise any new text replaces the label's text.
        if (!tick.keep_running) {
          ::DestroyWindow(hwnd);
        } else if (tick.text) {
          ::SetWindowTextW(window->label, window_text(*tick.text).c_str());
        }
      }
      return 0;
    case WM_SIZE:
      // Keeps a 16-pixel margin on each side: a client area 344 pixels wide gives a label 312
      // pixels wide.
      if (window) ::MoveWindow(window->label, 16, 16, LOWORD(lparam) - 32, HIWORD(lparam) - 32, TRUE);
      return 0;
    case WM_DESTROY:
      ::KillTimer(hwnd, kTickTimer);
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

OwnProgram own_program(int, char**) {
  std::wstring self(32768, L'\0');
  // GetModuleFileNameW returns the number of characters it copied, so the resize trims the unused
  // zeros from the buffer.
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::filesystem::path path(self);
  const std::u8string name = path.filename().u8string();
  return {ascii::lower(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())), path.parent_path()};
}

std::optional<std::string> start_program(const std::filesystem::path& program) {
  // The quotes keep a path with spaces as one argument. CreateProcessW may write into this buffer,
  // so it is passed as mutable data.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return platform::windows::win32_error_text(::GetLastError());
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return std::nullopt;
}

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }

bool run_window(const std::string& text, const std::function<Tick()>& tick) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW type{};
  type.lpfnWndProc = window_proc;
  type.hInstance = instance;
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = kWindowClass;
  // Registration fails if the class already exists, so a second call in the same process returns
  // false.
  if (!::RegisterClassW(&type)) return false;
  const HWND top = ::CreateWindowExW(0, kWindowClass, L"Quillomarch (demo)", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                     CW_USEDEFAULT, 360, 200, nullptr, nullptr, instance, nullptr);
  if (!top) return false;
  Window window{tick, nullptr};
  window.label = ::CreateWindowExW(0, L"STATIC", window_text(text).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 16, 16,
                                   328, 168, top, nullptr, instance, nullptr);
  ::SetWindowLongPtrW(top, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&window));
  ::SetTimer(top, kTickTimer, 100, nullptr);
  ::ShowWindow(top, SW_SHOWNORMAL);
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on error, and either one ends the loop.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return true;
}

}  // namespace ql::demo

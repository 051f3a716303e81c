#include "shell/webview2/win32_event_loop.hpp"

#include <utility>

namespace ql::shell {
namespace {

constexpr UINT kRunWork = WM_APP + 1;
constexpr UINT kStop = WM_APP + 2;
constexpr wchar_t kClassName[] = L"QuillomarchEventLoop";

ATOM register_class() {
  static const ATOM atom = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;  // replaced per window once it knows its loop
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    return ::RegisterClassExW(&window_class);
  }();
  return atom;
}

}  // namespace

Win32EventLoop::Win32EventLoop() : thread_(::GetCurrentThreadId()) {
  register_class();
  window_ =
      ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32EventLoop::window_proc));
  }
}

Win32EventLoop::~Win32EventLoop() {
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void Win32EventLoop::post(std::function<void()> work) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = queue_.empty();
    queue_.push_back(std::move(work));
  }
  // One message wakes the loop for everything queued before it is handled.
  if (first && window_ != nullptr) ::PostMessageW(window_, kRunWork, 0, 0);
}

void Win32EventLoop::run() {
  if (stopped_.load()) return;
  MSG message;
  while (!stopped_.load()) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void Win32EventLoop::stop() {
  stopped_.store(true);
  // Wakes a GetMessage that waits; the flag ends the loop whichever message comes first.
  if (window_ != nullptr) ::PostMessageW(window_, kStop, 0, 0);
}

std::size_t Win32EventLoop::pump() { return run_queued(); }

std::size_t Win32EventLoop::run_queued() {
  std::size_t ran = 0;
  while (!stopped_.load()) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    run_posted_work(work);
    ++ran;
  }
  return ran;
}

LRESULT CALLBACK Win32EventLoop::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* loop = reinterpret_cast<Win32EventLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (loop != nullptr && message == kRunWork) {
    loop->run_queued();
    return 0;
  }
  if (loop != nullptr && message == kStop) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace ql::shell

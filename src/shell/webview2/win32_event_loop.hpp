#pragma once
// The Win32 message loop of the thread that made it, as the shell's event loop: posted work waits in a
// queue and a message to a message-only window of the loop's own has the loop run it, so work posted
// from another thread, or while a modal dialog or a window move runs its own loop, still runs there.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/event_loop.hpp"

namespace ql::shell {

class Win32EventLoop final : public EventLoop {
 public:
  // On the thread that will run the loop (the window's thread).
  Win32EventLoop();
  ~Win32EventLoop() override;
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  void post(std::function<void()> work) override;
  // Dispatches the thread's messages until stop(); returns at once when stop() came first.
  void run();
  // From any thread: run() returns after the message in hand; work still queued is never run.
  void stop();
  // Runs the work posted so far (and what that posts meanwhile) without waiting; answers how many ran.
  std::size_t pump();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  std::size_t run_queued();

  HWND window_ = nullptr;
  DWORD thread_ = 0;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> stopped_{false};
};

}  // namespace ql::shell

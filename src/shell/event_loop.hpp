#pragma once
// A host's event-loop thread as the shell sees it. Each host brings its own loop through this one
// interface: GLib's main loop for the GTK host (gtk/glib_event_loop.hpp), an Asio io_context for the
// test bridge (bridge/asio_event_loop.hpp), a queue of its own for the headless host
// (headless/queue_event_loop.hpp).
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>

namespace ql::shell {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs `work` on the loop's thread after the work already posted. Callable from any thread, also
  // before the loop runs; `work` never runs on the caller's stack.
  virtual void post(std::function<void()> work) = 0;
  // Runs the loop on the calling thread until stop(); returns at once when stop() came before. Work
  // still queued when it stops is never run.
  virtual void run() = 0;
  // Callable from any thread, also from posted work: run() returns once the work in hand is done.
  virtual void stop() = 0;
  // For tests: runs the work posted before the call on the calling thread, never waiting for more, and
  // answers how many pieces ran. Work those pieces post waits for the next pump or run.
  virtual std::size_t pump() = 0;
};

// Runs one piece of posted work; what escapes it becomes one log line, never the loop's end.
inline void run_posted_work(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[shell] event-loop work failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "[shell] event-loop work failed\n");
  }
}

}  // namespace ql::shell

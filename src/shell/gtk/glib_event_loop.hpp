#pragma once
// The GLib main loop as the shell's event loop, for the GTK host. The work waits in a queue of the
// loop's own; an idle source on the loop's context wakes it, never GLib's own invoke, which would run
// the work on the caller when the loop is not running yet.
#include <glib.h>

#include <memory>
#include <mutex>

#include "shell/event_loop.hpp"
#include "shell/work_queue.hpp"

namespace ql::shell {

class GlibEventLoop final : public EventLoop {
 public:
  // `context`: the one the loop turns (null: the default context, GTK's own).
  explicit GlibEventLoop(GMainContext* context = nullptr);
  // What is still queued never runs.
  ~GlibEventLoop() override;
  GlibEventLoop(const GlibEventLoop&) = delete;
  GlibEventLoop& operator=(const GlibEventLoop&) = delete;

  void post(std::function<void()> work) override;
  // Ahead of the queue and of the context's pending events: the host's setup step.
  void post_first(std::function<void()> work);
  void run() override;
  void stop() override;
  std::size_t pump() override;

 private:
  void wake(int priority, bool once);

  std::shared_ptr<WorkQueue> queue_ = std::make_shared<WorkQueue>();  // the context's sources hold it too
  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex stop_mutex_;
  GSource* stop_source_ = nullptr;  // the quit that stop() leaves for a run() still to begin
};

}  // namespace ql::shell

#include "shell/gtk/glib_event_loop.hpp"

#include <utility>

namespace ql::shell {
namespace {

// What an idle source of the loop holds: the queue, and whether it runs one piece and ends (a wake
// ahead of the others) or turns the queue for as long as work is left.
struct Wake {
  std::shared_ptr<WorkQueue> queue;
  bool once;
};

gboolean on_wake(gpointer data) {
  const auto& wake = *static_cast<Wake*>(data);
  wake.queue->run_front();
  if (wake.once) return G_SOURCE_REMOVE;
  return wake.queue->wake_used() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

GlibEventLoop::GlibEventLoop(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : nullptr), loop_(g_main_loop_new(context_, FALSE)) {}

GlibEventLoop::~GlibEventLoop() {
  queue_->stop();
  // The stop's source holds the loop, which holds the context: it goes first, or neither would.
  if (stop_source_) {
    g_source_destroy(stop_source_);
    g_source_unref(stop_source_);
  }
  g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
}

void GlibEventLoop::wake(int priority, bool once) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(source, &on_wake, new Wake{queue_, once},
                        [](gpointer data) { delete static_cast<Wake*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void GlibEventLoop::post(std::function<void()> work) {
  if (queue_->push(std::move(work))) wake(G_PRIORITY_DEFAULT, false);
}

void GlibEventLoop::post_first(std::function<void()> work) {
  if (queue_->push(std::move(work), true)) wake(G_PRIORITY_DEFAULT, false);
  wake(G_PRIORITY_HIGH, true);
}

void GlibEventLoop::run() {
  if (!queue_->stopped()) g_main_loop_run(loop_);
}

void GlibEventLoop::stop() {
  queue_->stop();
  g_main_loop_quit(loop_);
  // A quit before g_main_loop_run has begun is forgotten when it begins: this one comes from inside.
  GSource* source = g_idle_source_new();
  {
    std::lock_guard lock(stop_mutex_);
    if (stop_source_) {
      g_source_unref(source);
      return;
    }
    stop_source_ = g_source_ref(source);
  }
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(
      source,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop_), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

std::size_t GlibEventLoop::pump() { return queue_->run_queued(); }

}  // namespace ql::shell

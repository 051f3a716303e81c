#pragma once
// The GLib main loop as the shell's event loop, for the GTK host. Work is handed over with an idle
// source, never GLib's own invoke, which would run it on the caller when the loop is not running yet.
#include <glib.h>

#include <functional>

#include "shell/event_loop.hpp"

namespace ql::shell {

// `priority`: G_PRIORITY_HIGH runs the work before pending events (the setup step, before any other).
inline void post_to_main_loop(std::function<void()> work, int priority = G_PRIORITY_DEFAULT) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        run_posted_work(*static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GlibEventLoop final : public EventLoop {
 public:
  void post(std::function<void()> work) override { post_to_main_loop(std::move(work)); }
};

}  // namespace ql::shell

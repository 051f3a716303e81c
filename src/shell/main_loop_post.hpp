#pragma once
// Hands work to the GLib main loop's thread from any thread, also before the loop runs (GLib's own
// invoke would run it on the caller then). For the hosts that run on GLib: gtk/ and bridge/.
#include <glib.h>

#include <cstdio>
#include <exception>
#include <functional>

namespace ql::shell {

// `priority`: G_PRIORITY_HIGH runs the work before pending events (the setup step, before any request).
inline void post_to_main_loop(std::function<void()> work, int priority = G_PRIORITY_DEFAULT) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& error) {
          std::fprintf(stderr, "[shell] event-loop work failed: %s\n", error.what());
        } catch (...) {
          std::fprintf(stderr, "[shell] event-loop work failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace ql::shell

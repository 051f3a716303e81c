// Writes the static copy of the launcher's first screen that the start-up benchmark shows in a bare
// window: loads the page (from the test bridge, so the real back end answers its commands) in a
// WebKitGTK window as the launcher's, waits until the page is drawn in its own fonts with its pictures
// and has not changed for a second, and writes the document's markup without its scripts, and beside it
// the home panel's rectangle on the stage as the page laid it out (panel_rect.hpp), which the driver
// watches.
//   bench-first-screen-copy URL OUT_HTML
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "benchmarks/startup/panel_rect.hpp"

namespace {

// Runs in the page. The class is the page's font gate; the quiet wait ends at most 10 s after the
// pictures are in, so a page that keeps changing is still copied.
constexpr const char* kCopy = R"JS(
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
await document.fonts.ready;
while (document.documentElement.classList.contains('fonts-pending') ||
       [...document.images].some((image) => !image.complete))
  await pause(50);
await new Promise((resolve) => {
  let timer = setTimeout(done, 1000);
  const cap = setTimeout(done, 10000);
  const observer = new MutationObserver(() => {
    clearTimeout(timer);
    timer = setTimeout(done, 1000);
  });
  observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  function done() {
    observer.disconnect();
    clearTimeout(timer);
    clearTimeout(cap);
    resolve();
  }
});
const stage = document.getElementById('app');
const panel = stage && stage.querySelector('.game-container');
if (!panel) throw new Error('the page has no stage (#app) with a home panel (.game-container) in it');
const s = stage.getBoundingClientRect();
const p = panel.getBoundingClientRect();
const copy = document.documentElement.cloneNode(true);
for (const node of copy.querySelectorAll('script, link[rel="modulepreload"]')) node.remove();
return {
  html: '<!doctype html>\n' + copy.outerHTML + '\n',
  stage: [s.width, s.height],
  panel: [p.left - s.left, p.top - s.top, p.right - s.left, p.bottom - s.top],
};
)JS";

struct Job {
  const char* out = nullptr;
  int status = 1;
  bool started = false;
};

// Element `i` of the array property `name` of the script's answer.
double number_at(JSCValue* answer, const char* name, unsigned i) {
  JSCValue* array = jsc_value_object_get_property(answer, name);
  JSCValue* item = jsc_value_object_get_property_at_index(array, i);
  const double number = jsc_value_to_double(item);
  g_object_unref(item);
  g_object_unref(array);
  return number;
}

bool write_file(const std::string& path, const char* text) {
  GError* error = nullptr;
  if (g_file_set_contents(path.c_str(), text, -1, &error)) return true;
  std::fprintf(stderr, "bench-first-screen-copy: %s\n", error->message);
  g_clear_error(&error);
  return false;
}

// Writes the markup to `out` and the panel's rectangle beside it; the exit status.
int write_copy(JSCValue* answer, const char* out) {
  // The panel's edges rounded outwards, so that its border is inside.
  const ql::bench::PanelRect rect{static_cast<int>(std::lround(number_at(answer, "stage", 0))),
                                  static_cast<int>(std::lround(number_at(answer, "stage", 1))),
                                  static_cast<int>(std::floor(number_at(answer, "panel", 0))),
                                  static_cast<int>(std::floor(number_at(answer, "panel", 1))),
                                  static_cast<int>(std::ceil(number_at(answer, "panel", 2))),
                                  static_cast<int>(std::ceil(number_at(answer, "panel", 3)))};
  const std::string rect_text = ql::bench::format_panel_rect(rect);
  if (const auto checked = ql::bench::parse_panel_rect(rect_text); !checked) {
    std::fprintf(stderr, "bench-first-screen-copy: the home panel as laid out: %s\n", checked.error().c_str());
    return 1;
  }
  JSCValue* html = jsc_value_object_get_property(answer, "html");
  char* text = jsc_value_to_string(html);
  const bool written =
      write_file(out, text) &&
      write_file((std::filesystem::path(out).parent_path() / ql::bench::kPanelRectFile).string(), rect_text.c_str());
  g_free(text);
  g_object_unref(html);
  return written ? 0 : 1;
}

void on_copied(GObject* view, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "bench-first-screen-copy: %s\n", error ? error->message : "no answer");
    g_clear_error(&error);
  } else {
    job->status = write_copy(value, job->out);
    g_object_unref(value);
  }
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (event != WEBKIT_LOAD_FINISHED || job->started) return;
  job->started = true;
  webkit_web_view_call_async_javascript_function(view, kCopy, -1, nullptr, nullptr, nullptr, nullptr, on_copied, job);
}

gboolean on_timeout(gpointer) {
  std::fprintf(stderr, "bench-first-screen-copy: the page did not settle within 60 s\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-first-screen-copy URL OUT_HTML\n");
    return 2;
  }
  Job job;
  job.out = argv[2];
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The language the launcher gives the page under the C locale, which the benchmark runs it in.
  const char* languages[] = {"en", nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_default_size(window, 1280, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &job);
  g_timeout_add_seconds(60, on_timeout, nullptr);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  // WebKit's threads outlive the loop: end without static destructors, as the launcher does (in a
  // sanitised test build also without the leak check, which finds WebKit's and fontconfig's).
  std::fflush(nullptr);
  _exit(job.status);
}

// The start-up benchmark's anchors: a bare GTK 3 + WebKitGTK 4.1 window showing one local page from a
// custom scheme, GL off as in the launcher. The page's script asks the host for the window's title and
// then sets it, as the launcher's page does first thing; the title change is what the driver watches.
//   bench-bare-window [--serve DIR]
// With --serve the window shows DIR/index.html instead and serves every file of DIR, each read whole
// and handed over in one piece: the static copy of the launcher's first screen (scripts/bench-startup).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The page loads /main.js as a module, so the scheme handler's second request is for that path.
constexpr const char* kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "<script type=\"module\" src=\"/main.js\"></script></head>"
    "<body style=\"margin:0;background:#010b26;color:#e6ebf5\"><div id=\"root\">A bare window</div></body></html>";

// Sends two messages through the "ipc" handler registered in main. The reply to the first, the
// window's title, is sent back in the second.
constexpr const char* kScript = R"JS(
const ipc = (frame) => window.webkit.messageHandlers.ipc.postMessage(frame);
(async () => {
  const title = await ipc({cmd: 'title'});
  await ipc({cmd: 'set_title', value: title});
})();
)JS";

// Read by on_ipc; main sets it before the page is loaded.
GtkWindow* window = nullptr;

// Returns the type of the first matching ending; a path with no listed ending gets
// application/octet-stream.
const char* type_of(const std::string& path) {
  struct Row {
    const char* ending;
    const char* type;
  };
  static constexpr Row kTypes[] = {{".html", "text/html"},    {".css", "text/css"},  {".js", "text/javascript"},
                                   {".svg", "image/svg+xml"}, {".png", "image/png"}, {".webp", "image/webp"},
                                   {".woff2", "font/woff2"},  {".woff", "font/woff"}};
  for (const auto& row : kTypes)
    if (path.ends_with(row.ending)) return row.type;
  return "application/octet-stream";
}

// `folder` is the DIR string from argv, and the request path is appended to it as is: DIR "site"
// and path "/a.js" read "site/a.js".
void on_folder_scheme(WebKitURISchemeRequest* request, gpointer folder) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // A path containing ".." gets index.html instead of being resolved.
  if (path.find("..") != std::string::npos) path = "/index.html";
  const std::string file = static_cast<const char*>(folder) + path;
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // A missing or unreadable file finishes the request with GLib's error, which is then freed here.
  if (!g_file_get_contents(file.c_str(), &data, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new_take takes ownership of `data`, so it is not g_free'd. The unrefs below drop only
  // this function's references once the request is finished.
  GBytes* bytes = g_bytes_new_take(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type_of(path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Without --serve, any path other than /main.js gets the page.
void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const bool script = path == "/main.js";
  const char* body = script ? kScript : kIndex;
  // The strings are static, so no destroy function is given.
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(body)),
                                   script ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

// "set_title" sets the window title and answers null; any other cmd, "title" included, answers the
// current title. Returning TRUE marks the message as handled.
gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  char* name = jsc_value_to_string(cmd);
  JSCContext* js = jsc_value_get_context(message);
  JSCValue* answer = nullptr;
  if (std::strcmp(name, "set_title") == 0) {
    JSCValue* value = jsc_value_object_get_property(message, "value");
    char* title = jsc_value_to_string(value);
    gtk_window_set_title(window, title);
    g_free(title);
    g_object_unref(value);
    answer = jsc_value_new_null(js);
  } else {
    answer = jsc_value_new_string(js, gtk_window_get_title(window));
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(name);
  g_object_unref(cmd);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // --serve is recognised only as exactly "--serve DIR". Any other argument list prints the usage
  // and exits 2.
  const char* folder = argc == 3 && std::strcmp(argv[1], "--serve") == 0 ? argv[2] : nullptr;
  if (argc != 1 && folder == nullptr) {
    std::fprintf(stderr, "usage: bench-bare-window [--serve DIR]\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_new();
  if (folder)
    webkit_web_context_register_uri_scheme(context, "app", on_folder_scheme, const_cast<char*>(folder), nullptr);
  else
    webkit_web_context_register_uri_scheme(context, "app", on_scheme, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name "ipc" must match window.webkit.messageHandlers.ipc in the script and the detail of
  // the signal connected next.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), nullptr);
  WebKitSettings* settings = webkit_settings_new();
  // GL off, as in the launcher.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Bare window");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_default_size(window, 1280, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Closing the window ends gtk_main.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  // As the launcher ends: WebKit's threads outlive the loop, so no static destructors.
  std::fflush(nullptr);
  // _exit skips atexit handlers and static destructors, and it does not flush stdio; that is why
  // fflush comes first.
  _exit(0);
}

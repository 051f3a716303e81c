#include "shell/gtk/gtk_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lib/try.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/glib_event_loop.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/gtk_scheme.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/page_languages.hpp"
#include "shell/stopped_page.hpp"
#include "shell/window_app.hpp"

namespace ql::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kOrigin = "app://localhost";

// The page's stage colour (its "--stage"): the window and the webview show it until the page paints,
// so a start goes from nothing straight to the dark stage, never through GTK's grey or the webview's white.
constexpr GdkRGBA kStageColour{0x01 / 255.0, 0x0b / 255.0, 0x26 / 255.0, 1.0};

std::string window_css() {
  gchar* stage = gdk_rgba_to_string(&kStageColour);
  std::string css = std::string("window { background-color: ") + stage + "; }";
  g_free(stage);
  return css;
}

bool is_own_url(std::string_view uri) { return is_page_url(uri, kOrigin); }

class GtkApp final : public WindowApp, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(RunSettings settings, ApplicationContext context, AppBuilder builder)
      : WindowApp(std::move(settings), std::move(context), std::move(builder), kOrigin) {}

  std::expected<void, std::string> start();
  // Turns the main loop until the window is gone.
  void run() { loop_.run(); }

  // AppHandle
  ShellWindow* window(std::string_view label) override {
    return shell_window_ && shell_window_->label() == label ? shell_window_.get() : nullptr;
  }
  void emit(const std::string& event, PageValue payload) override {
    std::weak_ptr<GtkApp> weak = weak_from_this();
    loop_.post([weak, event, payload = std::move(payload)]() mutable {
      if (auto app = weak.lock()) app->deliver_event(event, std::move(payload));
    });
  }
  void run_on_event_loop(std::function<void()> work) override { loop_.post(std::move(work)); }
  // The folder goes to the system's default handler as a file URI, never to a shell.
  ShellResult open_path(const std::filesystem::path& folder) override {
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    auto opened = open_url(uri);
    g_free(uri);
    return opened;
  }

  // HostServices
  void open_dialog(const OpenDialogOptions& options, std::function<void(std::optional<std::string>)> answer) override {
    show_open_dialog(window_, options, focus_page_after(std::move(answer)));
  }
  void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> answer) override {
    show_message_dialog(window_, options, focus_page_after(std::move(answer)));
  }
  ShellResult open_url(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "no handler for the URL";
      g_clear_error(&error);
      return std::unexpected(text);
    }
    return {};
  }

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self);
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);

  // A native dialog takes the keyboard focus with it when it closes: the window and the webview get it
  // back before the page hears the answer, so its keys (Escape) work without a click. A window manager
  // gives the window its focus back only later, and the webview, still the window's focus widget, may
  // then get no focus change of its own: when the window is next focused, the webview is made its focus
  // widget again and told it has the focus, which is what its web process waits for.
  template <typename Value>
  std::function<void(Value)> focus_page_after(std::function<void(Value)> answer) {
    return [weak = weak_from_this(), answer = std::move(answer)](Value value) {
      if (auto app = weak.lock(); app && app->window_ && app->view_) {
        app->refocus_pending_ = true;
        gtk_window_present(app->window_);
        gtk_widget_grab_focus(GTK_WIDGET(app->view_));
        if (gtk_window_is_active(app->window_)) app->give_view_focus();
      }
      if (answer) answer(std::move(value));
    };
  }
  static gboolean on_window_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  void give_view_focus();

  // The steps of start(): the web context (storage, the page's scheme and languages), the channel the
  // page calls through (null when it cannot be registered), the webview, the window around it, the
  // signal handlers, then the page loads and the setup step is queued.
  WebKitWebContext* make_web_context();
  WebKitUserContentManager* make_content_manager();
  void make_view(const WindowConfig& config, WebKitWebContext* web_context, WebKitUserContentManager* content);
  void make_window(const WindowConfig& config);
  void connect_signals();
  void show_page(const WindowConfig& config);

  void handle_ipc(JSCValue* message, WebKitScriptMessageReply* reply);
  void deliver_event(const std::string& event, PageValue payload);
  // A link the page let go to a new window or another origin: the system's handler gets it when the
  // opener would open it; the webview never leaves the embedded page.
  void hand_off(WebKitNavigationAction* action);

  GlibEventLoop loop_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkShellWindow> shell_window_;
  std::string page_url_;
  std::string window_title_;
  // When the page's web process last ended, and whether the error page stands in for the page.
  std::optional<std::chrono::steady_clock::time_point> last_web_process_end_;
  bool page_stopped_ = false;
  // A native dialog closed and the webview has not been told of the focus since.
  bool refocus_pending_ = false;
};

// The page's storage lives in the data folder; without one it lasts this run only.
WebKitWebsiteDataManager* website_data(const std::expected<std::filesystem::path, std::error_code>& app_data_dir) {
  if (!app_data_dir) {
    std::fprintf(stderr, "[shell] no data folder (%s): the page's storage lasts this run only\n",
                 app_data_dir.error().message().c_str());
    return webkit_website_data_manager_new_ephemeral();
  }
  const auto base = *app_data_dir / "webview";
  return webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                         (base / "cache").c_str(), nullptr);
}

std::expected<void, std::string> GtkApp::start() {
  const WindowConfig* config = context_.window("main");
  if (config == nullptr) return std::unexpected(std::string("the context defines no window \"main\""));
  if (context_.assets == nullptr) return std::unexpected(std::string("the context holds no page assets"));

  WebKitWebContext* web_context = make_web_context();
  WebKitUserContentManager* content = make_content_manager();
  if (content == nullptr) {
    g_object_unref(web_context);
    return std::unexpected(std::string("cannot register the page's message handler"));
  }
  make_view(*config, web_context, content);
  g_object_unref(content);
  g_object_unref(web_context);
  make_window(*config);
  connect_signals();
  show_page(*config);
  return {};
}

WebKitWebContext* GtkApp::make_web_context() {
  WebKitWebsiteDataManager* data = website_data(app_data_dir());
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_context, "app", &GtkApp::on_scheme, this, nullptr);
  // The page takes its language from navigator.languages; left to itself WebKit offers "C" under the C locale.
  const auto languages = page_languages(env());
  std::vector<const char*> list;
  list.reserve(languages.size() + 1);
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context, list.data());
  return web_context;
}

WebKitUserContentManager* GtkApp::make_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr)) {
    g_object_unref(content);
    return nullptr;
  }
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(&GtkApp::on_ipc), this);
  return content;
}

void GtkApp::make_view(const WindowConfig& config, WebKitWebContext* web_context, WebKitUserContentManager* content) {
  WebKitSettings* settings = webkit_settings_new();
  // Measured here: with acceleration the first paint comes up to 700 ms after show and the web process
  // grows by about 90 MB; software paint without it is faster on every machine we tried. Keep it off.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // No hard minimum under the page's own sizes; the logical one, which this API cannot set, is why the
  // window scales the page through a transform and not a webview zoom (gtk_window.cpp).
  webkit_settings_set_minimum_font_size(settings, 0);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_enable_javascript(settings, config.scripts_enabled);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  webkit_web_view_set_background_color(view_, &kStageColour);
  g_object_unref(settings);
}

void GtkApp::make_window(const WindowConfig& config) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_accept_focus(window_, config.focusable);
  gtk_window_set_deletable(window_, config.closable);
  static GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                    kWindowIconSide, kWindowIconSide, kWindowIconSide * 4, nullptr,
                                                    nullptr);  // leaked: the icon's pixels live in read-only data
  gtk_window_set_icon(window_, icon);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, window_css().c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Files dropped on the page would be opened as a navigation: the webview takes no drops at all.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  shell_window_ = std::make_unique<GtkShellWindow>(config.label, window_, view_, config.width, config.height);
  if (!config.resizable) {
    // Equal limits keep the size fixed; the setup step replaces them with the scaled size.
    (void)shell_window_->set_min_size(config.width, config.height);
    (void)shell_window_->set_max_size(config.width, config.height);
  }
}

void GtkApp::connect_signals() {
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkApp::on_destroy), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkApp::on_key_press), this);
  g_signal_connect_after(window_, "focus-in-event", G_CALLBACK(&GtkApp::on_window_focus_in), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkApp::on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&GtkApp::on_button_release), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkApp::on_web_process_terminated), this);
}

void GtkApp::show_page(const WindowConfig& config) {
  // Realized while hidden, so the setup step can ask for the window's monitor before showing it.
  gtk_widget_realize(GTK_WIDGET(window_));
  page_url_ = std::string(kOrigin) + "/" + config.url;
  window_title_ = config.title;
  webkit_web_view_load_uri(view_, page_url_.c_str());
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window_));

  // The setup step runs first once the loop starts, before any other event.
  std::weak_ptr<GtkApp> weak = weak_from_this();
  loop_.post_first([weak] {
    if (auto app = weak.lock(); app && app->setup_) app->setup_(app);
  });
}

void GtkApp::on_destroy(GtkWidget*, gpointer self) { static_cast<GtkApp*>(self)->loop_.stop(); }

gboolean GtkApp::on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkApp*>(self)->handle_ipc(message, reply);
  return TRUE;  // answered, now or later, through `reply`
}

void GtkApp::handle_ipc(JSCValue* message, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_json(message, 0);
  auto call = parse_call_frame_text(text ? text : "");
  g_free(text);
  if (!call && call.error().id.is_null()) {
    webkit_script_message_reply_return_error_message(reply, call.error().message.c_str());
    return;
  }

  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  json id = call ? call->id : call.error().id;
  Resolver resolver([self = shared_from_this(), reply, js, id](bool ok, PageValue value) {
    // The answer may come from a task thread; the reply belongs to the main loop.
    self->loop_.post([reply, js, frame = reply_frame(id, ok, std::move(value))] {
      const std::string text = frame_text(frame);
      JSCValue* answer = jsc_value_new_from_json(js, text.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  if (!call) return resolver.reject(call.error().message);

  const char* uri = webkit_web_view_get_uri(view_);
  Caller caller;
  caller.window_label = shell_window_->label();
  caller.webview_label = shell_window_->label();
  caller.origin = uri && is_own_url(uri) ? CallOrigin::local() : CallOrigin::remote(uri ? uri : "");
  Request request{std::move(call->cmd), std::move(call->args), std::move(resolver), shared_from_this()};
  router_.route(std::move(request), caller, *this);
}

void GtkApp::deliver_event(const std::string& event, PageValue payload) {
  if (view_ == nullptr || !listeners_.has_listener(event)) return;
  const std::string script =
      "window.__QL_IPC__ && window.__QL_IPC__.receive(" + frame_text(event_frame(event, std::move(payload))) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkApp::on_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  answer_scheme_request(request, *app->context_.assets, app->page_origin_);
}

void GtkApp::hand_off(WebKitNavigationAction* action) {
  // Only a click on a link: a script that moves the page elsewhere gets nowhere.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !webkit_navigation_action_is_user_gesture(action))
    return;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !opener_accepts(context_.permissions, uri)) return;
  if (auto opened = open_url(url_for_handler(uri)); !opened)
    std::fprintf(stderr, "[shell] open link failed: %s\n", opened.error().c_str());
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_own_url(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Another origin, or a new window: never inside the launcher.
  app->hand_off(action);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document: the old one's listeners went with it.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkApp*>(self)->listeners_.clear();
}

// Without its web process the view is a still picture: the page is loaded again, once. A second end
// soon after shows the shell's own page (stopped_page.hpp) instead of a reload loop.
void GtkApp::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  if (app->page_stopped_) {
    std::fprintf(stderr, "[shell] the web process of the error page %s\n", why);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const bool again =
      app->last_web_process_end_ && now - *app->last_web_process_end_ < app->timings().webview_restart_window;
  app->last_web_process_end_ = now;
  if (!again) {
    std::fprintf(stderr, "[shell] the page's web process %s; reloading the page\n", why);
    webkit_web_view_load_uri(app->view_, app->page_url_.c_str());
    return;
  }
  std::fprintf(stderr, "[shell] the page's web process %s again soon after a reload; showing an error page\n", why);
  app->page_stopped_ = true;
  const std::string title = app->window_title_ + " - the page stopped working";
  gtk_window_set_title(app->window_, title.c_str());
  const std::string stopped = stopped_page_html(*app->context_.assets);
  webkit_web_view_load_alternate_html(app->view_, stopped.c_str(), (std::string(kOrigin) + "/page-stopped").c_str(),
                                      nullptr);
}

gboolean GtkApp::on_window_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (app->refocus_pending_) app->give_view_focus();
  return FALSE;
}

void GtkApp::give_view_focus() {
  refocus_pending_ = false;
  GtkWidget* view = GTK_WIDGET(view_);
  if (gtk_window_get_focus(window_) != view) gtk_window_set_focus(window_, view);
  GdkWindow* where = gtk_widget_get_window(view);
  if (where == nullptr) return;
  // The focus change the webview forwards to its web process, as GTK sends it when focus moves.
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.type = GDK_FOCUS_CHANGE;
  event->focus_change.window = GDK_WINDOW(g_object_ref(where));
  event->focus_change.in = TRUE;
  gtk_widget_send_focus_change(view, event);
  gdk_event_free(event);
}

gboolean GtkApp::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  constexpr guint kMods = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
  if ((event->state & kMods) == kMods && (event->keyval == GDK_KEY_I || event->keyval == GDK_KEY_i)) {
    if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(app->view_)))
      webkit_web_inspector_show(webkit_web_view_get_inspector(app->view_));
    return TRUE;
  }
  return FALSE;
}

gboolean GtkApp::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  static_cast<GtkApp*>(self)->shell_window_->remember_press(*event);
  return FALSE;
}

gboolean GtkApp::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<GtkApp*>(self)->shell_window_->forget_press();
  return FALSE;
}

class GtkHost final : public ApplicationHost {
 public:
  explicit GtkHost(RunSettings settings) : settings_(std::move(settings)) {}

  std::expected<void, std::string> run(ApplicationContext context, AppBuilder builder) override {
    if (!settings_.runtime) return std::unexpected(std::string("no task runtime"));
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    app_ = std::make_shared<GtkApp>(std::move(settings_), std::move(context), std::move(builder));
    QL_TRY(app_->start());
    app_->run();
    // The application stays alive: tasks and helper threads may still hold its handle until the
    // process exits.
    return {};
  }

 private:
  RunSettings settings_;
  std::shared_ptr<GtkApp> app_;
};

}  // namespace

std::unique_ptr<ApplicationHost> make_gtk_host(RunSettings settings) {
  return std::make_unique<GtkHost>(std::move(settings));
}

}  // namespace ql::shell

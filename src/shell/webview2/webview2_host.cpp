#include "shell/webview2/webview2_host.hpp"

#include <objbase.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "lib/settings_store.hpp"
#include "lib/try.hpp"
#include "platform/windows/child_process.hpp"
#include "platform/windows/core/wide.hpp"
#include "platform/windows/folder_opener.hpp"
#include "platform/windows/url_opener.hpp"
#include "shell/assets.hpp"
#include "shell/stopped_page.hpp"
#include "shell/webview2/com_callback.hpp"
#include "shell/webview2/runtime_missing.hpp"
#include "shell/webview2/win32_dialogs.hpp"
#include "shell/webview2/win32_event_loop.hpp"
#include "shell/webview2/win32_window.hpp"
#include "shell/window_app.hpp"

namespace ql::shell {
namespace {

using Microsoft::WRL::ComPtr;
using platform::windows::to_utf8_lossy;
using platform::windows::to_wide;
using namespace webview2;

// The page's local origin: a reserved local host name on the plain scheme, every request of which the
// resource-request filter hands to the host before the network could see it.
constexpr std::string_view kOrigin = "http://app.localhost";
// A runtime that neither creates its environment and controller nor fails within this time is taken as
// failed: the player gets the message, not a window that never comes.
constexpr std::chrono::minutes kCreationLimit{2};

bool is_own_url(std::string_view uri) { return is_page_url(uri, kOrigin); }

// A text the runtime allocated, as UTF-8; freed here.
std::string take_text(LPWSTR text) {
  std::string out = text ? to_utf8_lossy(text) : std::string();
  ::CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Where the environment's creation stands. Written and read on the main thread only: the runtime calls
// the completion handler from that thread's message loop.
struct EnvironmentState {
  bool asked = false;
  std::string start_error;  // the runtime could not be asked at all
  bool answered = false;
  HRESULT result = S_OK;
  ComPtr<ICoreWebView2Environment> environment;
  std::function<void()> on_answer;
};

MessageLanguage launcher_language(const EnvSource& env) {
  return message_language(load_settings(env).game_language, system_language_tag());
}

class Webview2App final : public WindowApp, public std::enable_shared_from_this<Webview2App> {
 public:
  Webview2App(RunSettings settings, ApplicationContext context, AppBuilder builder)
      : WindowApp(std::move(settings), std::move(context), std::move(builder), kOrigin) {}

  std::expected<void, std::string> start(const std::shared_ptr<EnvironmentState>& state);
  Win32EventLoop& loop() { return loop_; }
  const std::optional<std::string>& failure() const { return failure_; }

  // AppHandle
  ShellWindow* window(std::string_view label) override {
    return window_ && window_->handle() != nullptr && window_->label() == label ? window_.get() : nullptr;
  }
  void emit(const std::string& event, PageValue payload) override {
    loop_.post([weak = weak_from_this(), event, payload = std::move(payload)]() mutable {
      if (auto app = weak.lock()) app->deliver_event(event, std::move(payload));
    });
  }
  void run_on_event_loop(std::function<void()> work) override { loop_.post(std::move(work)); }
  // The folder goes to the file explorer by its path, never through a shell.
  ShellResult open_path(const std::filesystem::path& folder) override {
    const auto windows = platform::windows::windows_folder();
    auto started = platform::windows::start_detached(platform::windows::explorer_request(windows, folder));
    if (!started) return std::unexpected(started.error().message());
    return {};
  }

  // HostServices: the dialogs run from posted work, so the page's call returns at once; the webview has
  // the keyboard again before the page hears the answer.
  void open_dialog(const OpenDialogOptions& options, std::function<void(std::optional<std::string>)> answer) override {
    loop_.post([weak = weak_from_this(), options, answer = std::move(answer)] {
      auto app = weak.lock();
      auto path = app ? show_open_dialog(app->owner(), options) : std::nullopt;
      if (app) app->focus_webview();
      if (answer) answer(std::move(path));
    });
  }
  void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> answer) override {
    loop_.post([weak = weak_from_this(), options, answer = std::move(answer)] {
      auto app = weak.lock();
      const bool accepted = app ? show_message_dialog(app->owner(), options) : false;
      if (app) app->focus_webview();
      if (answer) answer(accepted);
    });
  }
  ShellResult open_url(const std::string& url) override { return platform::windows::open_url_with_system(url); }

 private:
  HWND owner() const { return window_ ? window_->handle() : nullptr; }
  // The shell's own error page, loaded from a string: the runtime names its document so.
  bool is_stopped_page(std::string_view uri) const {
    return page_stopped_ && (uri.starts_with("data:") || uri == "about:blank");
  }
  void focus_webview() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // The start's steps: the environment's answer, the controller's, then the webview's set-up, the page's
  // load and the setup step. Any failure on the way ends the start with the missing-runtime message.
  void on_environment(HRESULT result, ICoreWebView2Environment* environment);
  void on_controller(HRESULT result, ICoreWebView2Controller* controller);
  std::expected<void, std::string> set_up_webview();
  void fail(const std::string& why);
  void watch_creation();

  HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);

  void handle_call(const std::string& text, const std::string& source);
  void post_frame(const PageValue& frame);
  void deliver_event(const std::string& event, PageValue payload);
  // A link the page let go to a new window or another origin: the system's handler gets it when the
  // opener would open it and the player clicked it; the webview never leaves the embedded page.
  void hand_off(const std::string& uri, bool user_initiated);

  Win32EventLoop loop_;
  std::unique_ptr<Win32ShellWindow> window_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::string page_url_;
  std::string window_title_;
  bool created_ = false;
  std::optional<std::string> failure_;
  // When the page's render process last ended, and whether the error page stands in for the page.
  std::optional<std::chrono::steady_clock::time_point> last_render_end_;
  bool page_stopped_ = false;
};

std::expected<void, std::string> Webview2App::start(const std::shared_ptr<EnvironmentState>& state) {
  const WindowConfig* config = context_.window("main");
  if (config == nullptr) return std::unexpected(std::string("the context defines no window \"main\""));
  if (context_.assets == nullptr) return std::unexpected(std::string("the context holds no page assets"));
  page_url_ = std::string(kOrigin) + "/" + config->url;
  window_title_ = config->title;

  auto window = Win32ShellWindow::create(*config, context_.window_icon, [this] { loop_.stop(); });
  if (!window) return std::unexpected(window.error());
  window_ = std::move(*window);

  watch_creation();
  if (state->answered) {
    on_environment(state->result, state->environment.Get());
  } else {
    std::weak_ptr<Webview2App> weak = weak_from_this();
    state->on_answer = [weak, state] {
      if (auto app = weak.lock()) app->on_environment(state->result, state->environment.Get());
    };
  }
  return {};
}

void Webview2App::watch_creation() {
  std::weak_ptr<Webview2App> weak = weak_from_this();
  std::thread([weak] {
    std::this_thread::sleep_for(kCreationLimit);
    if (auto app = weak.lock()) {
      app->loop_.post([weak] {
        if (auto app = weak.lock(); app && !app->created_)
          app->fail("the runtime created no webview within " + std::to_string(kCreationLimit.count()) + " minutes");
      });
    }
  }).detach();
}

void Webview2App::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (failure_) return;
  if (FAILED(result) || environment == nullptr)
    return fail("creating the runtime's environment failed with " + hresult_text(FAILED(result) ? result : E_POINTER));
  environment_ = environment;
  std::weak_ptr<Webview2App> weak = weak_from_this();
  const HRESULT asked = environment_->CreateCoreWebView2Controller(
      window_->handle(), ControllerCompleted::make([weak](HRESULT result, ICoreWebView2Controller* controller) {
        if (auto app = weak.lock()) app->on_controller(result, controller);
        return S_OK;
      }));
  if (FAILED(asked)) fail("creating the webview's controller failed with " + hresult_text(asked));
}

void Webview2App::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (failure_) return;
  if (FAILED(result) || controller == nullptr)
    return fail("creating the webview's controller failed with " + hresult_text(FAILED(result) ? result : E_POINTER));
  controller_ = controller;
  if (auto ready = set_up_webview(); !ready) return fail(ready.error());
  created_ = true;

  // The window exists and holds the webview: the setup step sizes, zooms and shows it.
  if (setup_) setup_(shared_from_this());
}

std::expected<void, std::string> Webview2App::set_up_webview() {
  const WindowConfig& config = *context_.window("main");
  HRESULT result = controller_->get_CoreWebView2(&webview_);
  if (FAILED(result) || !webview_)
    return std::unexpected("the controller holds no webview (" + hresult_text(result) + ")");

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(&settings)) && settings) {
    settings->put_IsScriptEnabled(config.scripts_enabled);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(config.devtools);
    settings->put_IsZoomControlEnabled(config.zoom_hotkeys_enabled);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
  }
  // The stage's colour until the page paints (runtimes that have it).
  ComPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller_.As(&controller2)) && controller2)
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0xFF, 0x01, 0x0b, 0x26});

  std::weak_ptr<Webview2App> weak = weak_from_this();
  EventRegistrationToken token{};
  const std::wstring filter = *to_wide(std::string(kOrigin) + "/*");
  result = webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(result)) return std::unexpected("the page's origin cannot be served (" + hresult_text(result) + ")");
  result = webview_->add_WebResourceRequested(
      WebResourceRequested::make([weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        auto app = weak.lock();
        return app ? app->on_resource_request(args) : S_OK;
      }),
      &token);
  if (FAILED(result)) return std::unexpected("the page's origin cannot be served (" + hresult_text(result) + ")");
  result = webview_->add_WebMessageReceived(
      WebMessageReceived::make([weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto app = weak.lock();
        return app ? app->on_web_message(args) : S_OK;
      }),
      &token);
  if (FAILED(result)) return std::unexpected("the page's messages cannot be received (" + hresult_text(result) + ")");
  webview_->add_NavigationStarting(
      NavigationStarting::make([weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto app = weak.lock();
        return app ? app->on_navigation_starting(args) : S_OK;
      }),
      &token);
  webview_->add_NewWindowRequested(
      NewWindowRequested::make([weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        auto app = weak.lock();
        return app ? app->on_new_window(args) : S_OK;
      }),
      &token);
  webview_->add_ProcessFailed(ProcessFailed::make([weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                auto app = weak.lock();
                                return app ? app->on_process_failed(args) : S_OK;
                              }),
                              &token);

  window_->attach(WebviewFrame{[weak](double factor) -> ShellResult {
                                 auto app = weak.lock();
                                 if (!app || !app->controller_)
                                   return std::unexpected(std::string("the webview is gone"));
                                 const HRESULT zoomed = app->controller_->put_ZoomFactor(factor);
                                 if (FAILED(zoomed))
                                   return std::unexpected("the webview's zoom failed with " + hresult_text(zoomed));
                                 return {};
                               },
                               [weak](const RECT& client) {
                                 if (auto app = weak.lock(); app && app->controller_)
                                   app->controller_->put_Bounds(client);
                               },
                               [weak] {
                                 if (auto app = weak.lock()) app->focus_webview();
                               }});
  controller_->put_IsVisible(TRUE);

  const std::wstring url = *to_wide(page_url_);
  result = webview_->Navigate(url.c_str());
  if (FAILED(result)) return std::unexpected("the page cannot be loaded (" + hresult_text(result) + ")");
  return {};
}

void Webview2App::fail(const std::string& why) {
  if (failure_) return;
  failure_ = "the WebView2 runtime is missing or failed: " + why;
  // No window was shown: the message stands alone, then the start ends.
  show_missing_runtime(missing_runtime_text(launcher_language(env()), context_.identity.product_name, why));
  if (controller_) controller_->Close();
  controller_.Reset();
  webview_.Reset();
  window_.reset();  // destroying the window stops the loop
  loop_.stop();
}

HRESULT Webview2App::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return S_OK;
  LPWSTR uri = nullptr;
  if (FAILED(request->get_Uri(&uri))) return S_OK;
  const std::string url = take_text(uri);
  // Only the page's own origin is answered from the table; anything else goes its normal way.
  if (!is_own_url(url)) return S_OK;
  const PageResponse page = serve_page_request(*context_.assets, url, page_origin_);

  ComPtr<IStream> content;
  content.Attach(
      ::SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
  std::wstring headers;
  for (const auto& [name, value] : page.headers) {
    headers += to_wide(name).value_or(L"");
    headers += L": ";
    headers += to_wide(value).value_or(L"");
    headers += L"\r\n";
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = environment_->CreateWebResourceResponse(
      content.Get(), page.status, page.status == 200 ? L"OK" : L"Internal Server Error", headers.c_str(), &response);
  if (FAILED(made) || !response) {
    std::fprintf(stderr, "[shell] cannot answer %s: %s\n", url.c_str(), hresult_text(made).c_str());
    return S_OK;
  }
  args->put_Response(response.Get());
  return S_OK;
}

HRESULT Webview2App::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  const std::string from = take_text(source);
  // The page posts its frame as JSON text; a posted object arrives as its JSON.
  LPWSTR text = nullptr;
  std::string frame;
  if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) {
    frame = take_text(text);
  } else if (LPWSTR json = nullptr; SUCCEEDED(args->get_WebMessageAsJson(&json))) {
    frame = take_text(json);
  }
  handle_call(frame, from);
  return S_OK;
}

void Webview2App::handle_call(const std::string& text, const std::string& source) {
  auto call = text.size() > kCallFrameLimit
                  ? std::unexpected(FrameError{
                        nullptr, "a call frame must be at most " + std::to_string(kCallFrameLimit) + " bytes"})
                  : parse_call_frame_text(text);
  if (!call && call.error().id.is_null()) {
    // Nothing to answer it by: the page's transport drops a reply without an id it knows.
    std::fprintf(stderr, "[shell] unreadable frame: %s\n", call.error().message.c_str());
    post_frame(reply_frame(nullptr, false, call.error().message));
    return;
  }
  nlohmann::json id = call ? call->id : call.error().id;
  std::weak_ptr<Webview2App> weak = weak_from_this();
  Resolver resolver([weak, id](bool ok, PageValue value) {
    // The answer may come from a task thread; the webview belongs to the loop's thread.
    if (auto app = weak.lock()) {
      app->loop_.post([weak, frame = reply_frame(id, ok, std::move(value))] {
        if (auto app = weak.lock()) app->post_frame(frame);
      });
    }
  });
  if (!call) return resolver.reject(call.error().message);

  Caller caller;
  caller.window_label = window_->label();
  caller.webview_label = window_->label();
  caller.origin = is_own_url(source) || is_stopped_page(source) ? CallOrigin::local() : CallOrigin::remote(source);
  Request request{std::move(call->cmd), std::move(call->args), std::move(resolver), shared_from_this()};
  router_.route(std::move(request), caller, *this);
}

void Webview2App::post_frame(const PageValue& frame) {
  if (!webview_) return;
  // frame_text gives valid UTF-8 whatever the value held.
  const auto text = to_wide(frame_text(frame));
  if (text) webview_->PostWebMessageAsJson(text->c_str());
}

void Webview2App::deliver_event(const std::string& event, PageValue payload) {
  if (!webview_ || !listeners_.has_listener(event)) return;
  post_frame(event_frame(event, std::move(payload)));
}

void Webview2App::hand_off(const std::string& uri, bool user_initiated) {
  // Only a player's click: a script that moves the page elsewhere gets nowhere.
  if (!user_initiated || !opener_accepts(context_.permissions, uri)) return;
  if (auto opened = open_url(url_for_handler(uri)); !opened)
    std::fprintf(stderr, "[shell] open link failed: %s\n", opened.error().c_str());
}

HRESULT Webview2App::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  const std::string target = take_text(uri);
  if (is_own_url(target) || is_stopped_page(target)) {
    listeners_.clear();  // a new document: the old one's listeners went with it
    return S_OK;
  }
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  args->put_Cancel(TRUE);
  hand_off(target, user == TRUE);
  return S_OK;
}

HRESULT Webview2App::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  const std::string target = take_text(uri);
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  // Handled with no window of ours: the runtime opens nothing.
  args->put_Handled(TRUE);
  hand_off(target, user == TRUE);
  return S_OK;
}

// Without its render process the view is a still picture: the page is loaded again, once. A second end
// soon after shows the shell's own page instead of a reload loop. Without the browser process the
// webview is gone: the player is told and the launcher ends, rather than keep a dead window.
HRESULT Webview2App::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  args->get_ProcessFailedKind(&kind);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    std::fprintf(stderr, "[shell] the webview's browser process ended; the launcher ends\n");
    MessageDialogOptions message;
    message.kind = MessageKind::Error;
    message.title = window_title_;
    message.message = launcher_language(env()) == MessageLanguage::French
                          ? "Le lanceur a cessé de fonctionner. Relancez-le."
                          : "The launcher stopped working. Please start it again.";
    show_message_dialog(owner(), message);
    failure_ = "the webview's browser process ended";
    controller_.Reset();
    webview_.Reset();
    window_.reset();
    loop_.stop();
    return S_OK;
  }
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
    return S_OK;  // a helper process the runtime starts again itself
  const char* why = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ? "ended" : "stopped answering";
  if (page_stopped_) {
    std::fprintf(stderr, "[shell] the render process of the error page %s\n", why);
    return S_OK;
  }
  const auto now = std::chrono::steady_clock::now();
  const bool again = last_render_end_ && now - *last_render_end_ < timings().webview_restart_window;
  last_render_end_ = now;
  if (!again) {
    std::fprintf(stderr, "[shell] the page's render process %s; reloading the page\n", why);
    const auto url = to_wide(page_url_);
    webview_->Navigate(url->c_str());
    return S_OK;
  }
  std::fprintf(stderr, "[shell] the page's render process %s again soon after a reload; showing an error page\n", why);
  page_stopped_ = true;
  (void)window_->set_title(window_title_ + " - the page stopped working");
  const auto html = to_wide(stopped_page_html(*context_.assets));
  webview_->NavigateToString(html ? html->c_str() : L"");
  return S_OK;
}

class Webview2Host final : public ApplicationHost {
 public:
  Webview2Host(RunSettings settings, Webview2HostOptions options)
      : settings_(std::move(settings)), options_(std::move(options)), state_(std::make_shared<EnvironmentState>()) {}

  // Asks the runtime for its environment at once: it starts its browser process while the context is
  // built, and answers through this thread's message loop once that runs.
  void start_early() override {
    if (state_->asked) return;
    state_->asked = true;
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
      state_->start_error = "COM cannot start on this thread (" + hresult_text(com) + ")";
      return;
    }
    if (!options_.start_environment) {
      state_->start_error = "no way to reach the runtime";
      return;
    }
    std::wstring folder;
    if (options_.user_data_folder) {
      std::error_code ignored;
      std::filesystem::create_directories(*options_.user_data_folder, ignored);
      folder = options_.user_data_folder->native();
    }
    ComPtr<EnvironmentOptions> environment_options;
    environment_options.Attach(new EnvironmentOptions());
    std::weak_ptr<EnvironmentState> weak = state_;
    auto* handler = EnvironmentCompleted::make([weak](HRESULT result, ICoreWebView2Environment* environment) {
      auto state = weak.lock();
      if (!state || state->answered) return S_OK;
      state->answered = true;
      state->result = result;
      state->environment = environment;
      if (auto answer = std::move(state->on_answer)) answer();
      return S_OK;
    });
    auto asked =
        options_.start_environment(folder.empty() ? nullptr : folder.c_str(), environment_options.Get(), handler);
    handler->Release();
    if (!asked) state_->start_error = asked.error();
  }

  std::expected<void, std::string> run(ApplicationContext context, AppBuilder builder) override {
    if (!settings_.runtime) return std::unexpected(std::string("no task runtime"));
    start_early();  // when the start-up did not
    if (!state_->start_error.empty()) {
      const EnvSource& env = settings_.env ? *settings_.env : process_env();
      show_missing_runtime(
          missing_runtime_text(launcher_language(env), context.identity.product_name, state_->start_error));
      return std::unexpected("the WebView2 runtime is missing: " + state_->start_error);
    }
    app_ = std::make_shared<Webview2App>(std::move(settings_), std::move(context), std::move(builder));
    QL_TRY(app_->start(state_));
    app_->loop().run();
    if (const auto& failure = app_->failure()) return std::unexpected(*failure);
    // The application stays alive: tasks and helper threads may still hold its handle until the
    // process exits.
    return {};
  }

 private:
  RunSettings settings_;
  Webview2HostOptions options_;
  std::shared_ptr<EnvironmentState> state_;
  std::shared_ptr<Webview2App> app_;
};

}  // namespace

std::unique_ptr<ApplicationHost> make_webview2_host(RunSettings settings, Webview2HostOptions options) {
  return std::make_unique<Webview2Host>(std::move(settings), std::move(options));
}

}  // namespace ql::shell

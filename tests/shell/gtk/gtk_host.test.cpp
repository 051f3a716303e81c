// The GTK host end to end in a virtual display: a tiny page of its own calls the launcher's commands
// and the shell's through the webview's message handler, and listens to an event sent from another
// thread; what it saw comes back as the window title.
#include "shell/gtk/gtk_host.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app_error.hpp"
#include "tests/support/linux/x11_screen.hpp"

namespace ql::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script type=\"module\" src=\"/probe.js\"></script>"
    "</head><body>probe</body></html>";

constexpr const char* kProbe = R"JS(
const ipc = (frame) => window.webkit.messageHandlers.ipc.postMessage(frame);
const seen = [];
// Keys in a fixed order, whatever order the engine keeps them in.
const sorted = (v) => v && typeof v === 'object' && !Array.isArray(v)
  ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v;
const show = (v) => JSON.stringify(sorted(v));
const finish = () => ipc({id: 99, cmd: 'plugin:window|set_title', args: {value: 'done ' + seen.join(' | ')}});
window.__QL_IPC__ = {
  receive(frame) {
    seen.push('event ' + show(frame));
    if (frame.event !== 'ping') return;
    // A script may not take the page elsewhere: the launcher stays on its own origin.
    location.href = 'https://example.com/';
    setTimeout(() => { seen.push('origin ' + location.origin); finish(); }, 300);
  },
};
(async () => {
  seen.push('own ' + show(await ipc({id: 1, cmd: 'echo', args: {v: 5}})));
  seen.push('error ' + show(await ipc({id: 2, cmd: 'fail', args: {}})));
  seen.push('missing ' + show(await ipc({id: 3, cmd: 'nope'})));
  seen.push('acl ' + show(await ipc({id: 4, cmd: 'plugin:window|center', args: {}})));
  seen.push('listen ' + (await ipc({id: 5, cmd: 'plugin:event|listen', args: {event: 'ping'}})).ok);
  seen.push('bad ' + show(await ipc({cmd: 'echo'}).catch((e) => 'rejected')));
  await ipc({id: 6, cmd: 'start_ping', args: {}});
})();
)JS";

// Apart from $XDG_DATA_HOME ($HOME/data), so that the host is seen to keep its data where it is told.
fs::path data_dir() { return fs::path(std::getenv("HOME")) / "launcher-data" / "com.quillomarch.launcher"; }

std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Shows a page made of `script` in the GTK host until the page sets a title starting with "done" (or a
// bound that only proves nothing hangs), then closes the window; answers that title.
// `on_tick`, when given, runs on the main loop at each check with the title so far.
std::string run_page(std::string_view script, CommandHandler handler, std::shared_ptr<const EnvSource> env = nullptr,
                     std::function<void(const std::string&)> on_tick = {}, double zoom = 1.0) {
  const auto index = brotli(kIndex);
  const auto probe = brotli(script);
  const AssetEntry entries[] = {{"/index.html", index}, {"/probe.js", probe}};
  const EmbeddedAssetTable table{entries, {}};

  RunSettings settings;
  settings.app_data_dir = data_dir();
  settings.runtime = make_task_runtime();
  settings.api_base_url = "https://api.quillomarch.example";
  settings.env = std::move(env);
  auto host = make_gtk_host(std::move(settings));

  AppBuilder builder;
  builder.plugins = launcher_plugins();
  builder.handler = std::move(handler);
  std::string title;
  builder.setup = [&title, &on_tick, zoom](const std::shared_ptr<AppHandle>& app) {
    ShellWindow* window = app->window("main");
    if (window == nullptr) return;
    EXPECT_TRUE(window->set_size(1280 * zoom, 720 * zoom));
    EXPECT_TRUE(window->set_zoom(zoom));
    (void)window->show();
    struct Watch {
      ShellWindow* window;
      std::string* title;
      std::function<void(const std::string&)>* on_tick;
      int ticks = 0;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer raw) -> gboolean {
          auto* watch = static_cast<Watch*>(raw);
          *watch->title = watch->window->title().value_or("");
          if (*watch->on_tick) (*watch->on_tick)(*watch->title);
          const bool ended = watch->title->starts_with("done") || watch->title->ends_with("the page stopped working");
          if (!ended && ++watch->ticks < 1200) return G_SOURCE_CONTINUE;
          (void)watch->window->close();
          return G_SOURCE_REMOVE;
        },
        new Watch{window, &title, &on_tick}, [](gpointer raw) { delete static_cast<Watch*>(raw); });
  };

  auto context = build_application_context_from(ContextInputs{"0.7.1", "https://api.quillomarch.example", "", &table});
  auto ran = host->run(std::move(context), std::move(builder));
  EXPECT_TRUE(ran) << (ran ? "" : ran.error());
  return title;
}

TEST(GtkHost, PageCallsAndEventsThroughTheWebview) {
  const std::string title = run_page(kProbe, [](Request& request) {
    if (request.name == "echo") {
      request.resolver.resolve(request.args);
    } else if (request.name == "fail") {
      request.resolver.reject(serialize_app_error(app_error(ErrorKind::Busy, "A download is already running")));
    } else if (request.name == "start_ping") {
      request.resolver.resolve(nullptr);
      std::thread([app = request.app] {
        app->emit("unheard", 1);  // nobody listens: never delivered
        app->emit("ping", {{"n", 1}});
      }).detach();
    } else {
      return false;
    }
    return true;
  });
  const std::string expected =
      "done own {\"id\":1,\"ok\":true,\"value\":{\"v\":5}}"
      " | error {\"error\":{\"kind\":\"busy\",\"message\":\"A download is already running\"},\"id\":2,\"ok\":false}"
      " | missing {\"error\":\"Command nope not found\",\"id\":3,\"ok\":false}"
      " | acl {\"error\":\"Command plugin:window|center not allowed by ACL\",\"id\":4,\"ok\":false}"
      " | listen true"
      " | bad \"rejected\""
      " | event {\"event\":\"ping\",\"payload\":{\"n\":1}}"
      " | origin app://localhost";
  EXPECT_EQ(title, expected);
  EXPECT_TRUE(fs::is_directory(data_dir() / "webview"));
}

// One start of the launcher's page storage: reports what an earlier start left, then leaves its mark.
constexpr const char* kStorageProbe = R"JS(
const before = localStorage.getItem('probe');
localStorage.setItem('probe', 'kept');
window.webkit.messageHandlers.ipc.postMessage(
  {id: 1, cmd: 'plugin:window|set_title', args: {value: 'done ' + before}});
)JS";

constexpr const char* kLanguageProbe = R"JS(
window.webkit.messageHandlers.ipc.postMessage(
  {id: 1, cmd: 'plugin:window|set_title', args: {value: 'done ' + navigator.languages.join(',')}});
)JS";

// The page reads its language from navigator.languages: a C locale offers English, never "C".
TEST(GtkHost, ThePageSeesTheLocalesLanguages) {
  struct Case {
    std::string lang;
    std::string languages;
  };
  for (const Case& c : {Case{"C.UTF-8", "en"}, Case{"POSIX", "en"}, Case{"fr_FR.UTF-8", "fr-FR"}}) {
    auto env = std::make_shared<const MapEnv>(std::map<std::string, std::string, std::less<>>{{"LANG", c.lang}});
    EXPECT_EQ(run_page(
                  kLanguageProbe, [](Request&) { return false; }, std::move(env)),
              "done " + c.languages)
        << c.lang;
  }
}

// Asks a question through the native dialog, then reports the answer.
constexpr const char* kDialogProbe = R"JS(
const ipc = (frame) => window.webkit.messageHandlers.ipc.postMessage(frame);
(async () => {
  const answer = await ipc({id: 1, cmd: 'plugin:dialog|ask', args: {message: 'Sure?'}});
  await ipc({id: 2, cmd: 'plugin:window|set_title', args: {value: 'done ' + JSON.stringify(answer.value)}});
})();
)JS";

// A native dialog takes the keyboard focus away from the page; once it is answered the webview has it
// again, before the page hears the answer.
TEST(GtkHost, TheWebviewHasTheFocusAgainAfterANativeDialog) {
  GtkWidget* view = nullptr;
  bool answered = false;
  std::optional<bool> focused_when_done;
  const std::string title = run_page(
      kDialogProbe, [](Request&) { return false; }, nullptr,
      [&](const std::string& now) {
        GList* windows = gtk_window_list_toplevels();
        GtkWindow* main = nullptr;
        GtkDialog* dialog = nullptr;
        for (GList* it = windows; it != nullptr; it = it->next) {
          if (GTK_IS_MESSAGE_DIALOG(it->data))
            dialog = GTK_DIALOG(it->data);
          else if (WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(it->data))))
            main = GTK_WINDOW(it->data);
        }
        g_list_free(windows);
        if (main != nullptr) view = gtk_bin_get_child(GTK_BIN(main));
        if (dialog != nullptr && main != nullptr && !answered) {
          answered = true;
          gtk_window_set_focus(main, nullptr);  // the dialog took it
          gtk_dialog_response(dialog, GTK_RESPONSE_YES);
        }
        if (now.starts_with("done") && !focused_when_done && view != nullptr)
          focused_when_done = gtk_widget_is_focus(view);
      });
  EXPECT_EQ(title, "done true");
  EXPECT_TRUE(answered);
  EXPECT_EQ(focused_when_done, std::optional<bool>(true));
}

// A 15 px text in a box 140 px wide: its laid-out width, whether it stays in its box, and how much
// smaller than laid out it is drawn.
constexpr const char* kZoomProbe = R"JS(
const box = document.createElement('div');
box.style.cssText = 'width: 140px; font: 15px sans-serif; white-space: nowrap; overflow: hidden';
const text = document.createElement('span');
text.textContent = 'MMMMMMMMMM';
box.append(text);
document.body.append(box);
setTimeout(() => {
  const drawn = text.getBoundingClientRect().width / text.offsetWidth;
  const fits = box.scrollWidth <= box.clientWidth;
  window.webkit.messageHandlers.ipc.postMessage({id: 1, cmd: 'plugin:window|set_title',
    args: {value: `done ${text.offsetWidth} ${fits} ${drawn.toFixed(2)}`}});
}, 300);
)JS";

// The zoom scales the page as one picture: a text is laid out as at 1 whatever the zoom (WebKit's
// minimum font size would keep it at 9 px and more, wider than its box) and drawn smaller by the zoom.
TEST(GtkHost, TheZoomScalesThePageAsOnePicture) {
  const std::string at_one = run_page(kZoomProbe, [](Request&) { return false; });
  int width = 0;
  ASSERT_EQ(std::sscanf(at_one.c_str(), "done %d", &width), 1) << at_one;
  EXPECT_EQ(at_one, "done " + std::to_string(width) + " true 1.00");
  for (const double zoom : {0.6, 0.3}) {
    const std::string title = run_page(
        kZoomProbe, [](Request&) { return false; }, nullptr, {}, zoom);
    char drawn[8];
    std::snprintf(drawn, sizeof drawn, "%.2f", zoom);
    EXPECT_EQ(title, "done " + std::to_string(width) + " true " + drawn) << zoom;
  }
}

// Run only as a child of LocalStorageSurvivesARestart.
TEST(GtkHost, DISABLED_StorageRound) {
  const char* expected = std::getenv("QL_STORAGE_EXPECT");
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(run_page(kStorageProbe, [](Request&) { return false; }), std::string("done ") + expected);
}

// Each start of the page reports how many starts came before it, then has its web process killed.
constexpr const char* kDeathProbe = R"JS(
const starts = Number(localStorage.getItem('starts') ?? '0') + 1;
localStorage.setItem('starts', String(starts));
const ipc = (frame) => window.webkit.messageHandlers.ipc.postMessage(frame);
(async () => {
  await ipc({id: 1, cmd: 'plugin:window|set_title', args: {value: 'start ' + starts}});
  await ipc({id: 2, cmd: 'kill_web_process', args: {}});
})();
)JS";

// The web processes among this process's children.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& process : ql::test::processes())
    if (process.parent == ::getpid() && process.name.starts_with("WebKitWebProces")) found.push_back(process.pid);
  return found;
}

TEST(GtkHost, AWebProcessDeathReloadsOnceThenShowsAnErrorPage) {
  fs::remove_all(data_dir());
  std::atomic<int> kills{0};
  testing::internal::CaptureStderr();
  const std::string title = run_page(kDeathProbe, [&kills](Request& request) {
    if (request.name != "kill_web_process") return false;
    request.resolver.resolve(nullptr);
    for (const pid_t pid : web_processes()) ::kill(pid, SIGKILL);
    ++kills;
    return true;
  });
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kills.load(), 2) << "the page came back once after the first death, and not after the second";
  EXPECT_TRUE(title.ends_with("the page stopped working")) << title;
  const auto reload = logged.find("; reloading the page\n");
  const auto stopped = logged.find(" again soon after a reload; showing an error page\n");
  EXPECT_NE(reload, std::string::npos) << logged;
  EXPECT_NE(stopped, std::string::npos) << logged;
  EXPECT_LT(reload, stopped);
  fs::remove_all(data_dir());
}

int run_storage_round(const char* expect) {
  const std::string self = fs::read_symlink("/proc/self/exe");
  const std::string command = "QL_STORAGE_EXPECT=" + std::string(expect) + " '" + self +
                              "' --gtest_also_run_disabled_tests --gtest_filter=GtkHost.DISABLED_StorageRound";
  return std::system(command.c_str());
}

TEST(GtkHost, LocalStorageSurvivesARestart) {
  // Two launcher processes one after the other, with the same data folder.
  EXPECT_EQ(run_storage_round("null"), 0);
  EXPECT_EQ(run_storage_round("kept"), 0);
}

}  // namespace
}  // namespace ql::shell

int main(int argc, char** argv) {
  // A throwaway home for WebKit, Mesa and dconf, set before any thread exists; children of the restart
  // test share their parent's.
  std::string home;
  const bool child = std::getenv("QL_STORAGE_EXPECT") != nullptr;
  if (child) {
    home = std::getenv("HOME");
  } else {
    char scratch[] = "/tmp/ql-gtk-host-XXXXXX";
    home = mkdtemp(scratch);
  }
  ql::test::use_scratch_home(home);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (!child) std::filesystem::remove_all(home);
  // WebKit's threads outlive the loop: end without static destructors.
  std::fflush(nullptr);
  _exit(result);
}

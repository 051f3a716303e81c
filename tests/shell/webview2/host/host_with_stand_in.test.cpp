// The real launcher on the stand-in runtime, installed in the test's prefix where the lookup finds the
// real one (the runtime updater's per-user ClientState key naming a version folder with its
// embedded-browser library). The stand-in plays a script against the host (resource requests, the
// page's messages, navigations, new windows, process failures) and logs every call the host makes; the
// test reads the log, the launcher's window and its dialogs, and presses their buttons.
//
// What this shows and what it does not: the host's calls in their order and with their values, the
// answers it gives the runtime, the window's size at each DPI; not the runtime's own behaviour
// (rendering, the zoom as drawn, the move loop's effect), which only Windows with the runtime shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "launcher_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path kLauncher = QL_LAUNCHER;
const std::filesystem::path kStandIn = QL_STAND_IN_RUNTIME;
const std::filesystem::path kPageDist = QL_PAGE_DIST;
const std::filesystem::path kProbe = QL_PROBE;
constexpr wchar_t kWindowClass[] = L"QuillomarchLauncherWindow";
constexpr wchar_t kStableClient[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string decode_base64(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= 'A' && c <= 'Z') digit = c - 'A';
    if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
    if (c >= '0' && c <= '9') digit = c - '0' + 52;
    if (c == '+') digit = 62;
    if (c == '/') digit = 63;
    if (digit < 0) continue;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

std::string header(const json& record, std::string_view name) {
  for (const auto& pair : record.value("headers", json::array()))
    if (_stricmp(pair[0].get<std::string>().c_str(), std::string(name).c_str()) == 0) return pair[1];
  return {};
}

// The system's DPI as Wine reads it for a process that starts: the user's setting, and the older place.
void set_registry_dword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
  ::RegSetKeyValueW(root, key, name, REG_DWORD, &value, sizeof value);
}

// One run of the launcher on the stand-in: its folders, settings, script and logs.
class StandInRun {
 public:
  struct Options {
    std::vector<std::string> script;
    json settings = json::object();
    std::map<std::wstring, std::wstring> variables;
    std::string version = "120.0.2210.91";

    Options&& with_settings(json value) && {
      settings = std::move(value);
      return std::move(*this);
    }
    Options&& with_variable(std::wstring name, std::wstring value) && {
      variables[std::move(name)] = std::move(value);
      return std::move(*this);
    }
    Options&& with_version(std::string value) && {
      version = std::move(value);
      return std::move(*this);
    }
  };

  explicit StandInRun(Options options) {
    const auto& root = folder_.path();
    appdata_ = root / "appdata";
    std::filesystem::create_directories(appdata_ / "com.quillomarch.launcher");
    std::ofstream(appdata_ / "com.quillomarch.launcher" / "launcher_settings.json") << options.settings.dump();
    const auto version_folder = root / "runtime" / options.version;
    std::filesystem::create_directories(version_folder / "EBWebView" / "x64");
    std::filesystem::copy_file(kStandIn, version_folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kStableClient, L"EBWebView", REG_SZ, version_folder.c_str(),
                      static_cast<DWORD>((version_folder.native().size() + 1) * sizeof(wchar_t)));
    std::ofstream script(root / "script.txt", std::ios::binary);
    for (const auto& line : options.script) script << line << "\n";
    script.close();
    auto variables = options.variables;
    variables[L"APPDATA"] = appdata_.native();
    variables[L"QL_WEBVIEW2_STAND_IN_LOG"] = (root / "calls.jsonl").native();
    variables[L"QL_WEBVIEW2_STAND_IN_SCRIPT"] = (root / "script.txt").native();
    variables[L"QL_PROBE_MODE"] = L"report";
    // Wine's own handler of web links would start the machine's browser: never from a test.
    wchar_t overrides[1024] = L"";
    ::GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 1024);
    variables[L"WINEDLLOVERRIDES"] = std::wstring(overrides) + (overrides[0] ? L";" : L"") + L"winebrowser.exe=";
    launcher_ = std::make_unique<LauncherProcess>(kLauncher, root / "launcher.log", variables, root);
  }

  LauncherProcess& launcher() { return *launcher_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::string output() const { return read_file(folder_.path() / "launcher.log"); }

  std::vector<json> records() const {
    std::vector<json> out;
    std::ifstream in(folder_.path() / "calls.jsonl", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      auto record = json::parse(line, nullptr, false);
      if (!record.is_discarded()) out.push_back(std::move(record));
    }
    return out;
  }
  // The records of the step or call named, in order.
  std::vector<json> named(std::string_view kind, std::string_view name) const {
    std::vector<json> out;
    for (auto& record : records())
      if (record.value(std::string(kind), "") == name) out.push_back(record);
    return out;
  }
  // Waits until the stand-in logged `count` records of this step.
  bool wait_for_step(std::string_view step, std::size_t count = 1, std::chrono::milliseconds limit = 60s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (named("step", step).size() >= count) return true;
      if (launcher_->wait_for_exit(0ms)) return named("step", step).size() >= count;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  HWND window() const { return find_process_window(launcher_->id(), kWindowClass); }

 private:
  TempDir folder_;
  std::filesystem::path appdata_;
  std::unique_ptr<LauncherProcess> launcher_;
};

StandInRun::Options script(std::vector<std::string> steps) {
  StandInRun::Options options;
  options.script = std::move(steps);
  return options;
}

std::string call(int id, std::string_view cmd, const json& args = json::object()) {
  return "message " + json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}
std::string await(int id) { return "await_post \"id\":" + std::to_string(id) + ","; }
const std::string kClose = call(999, "plugin:window|close");

// The host's answer to call `id`, among everything it posted to the page.
json answer_of(const StandInRun& run, int id) {
  for (const auto& post : run.named("call", "PostWebMessageAsJson")) {
    auto frame = json::parse(post.value("json", ""), nullptr, false);
    if (frame.is_object() && frame.value("id", json()) == json(id)) return frame;
  }
  return nullptr;
}

std::size_t index_of(const std::vector<json>& records, std::string_view call, std::size_t from = 0) {
  for (std::size_t i = from; i < records.size(); ++i)
    if (records[i].value("call", "") == call) return i;
  return records.size();
}

TEST(HostWithStandIn, StartsInOrderAndEndsWhenClosed) {
  StandInRun run(script({"report", kClose})
                     .with_settings({{"gpu_dedicated", true}})
                     .with_variable(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--lang=fr"));
  const auto code = run.launcher().wait_for_exit(60s);
  ASSERT_TRUE(code.has_value()) << run.output();
  EXPECT_EQ(*code, 0u) << run.output();
  const auto records = run.records();
  ASSERT_FALSE(records.empty());

  // The environment first, with the GPU switch already in the variable and the data folder of ours.
  ASSERT_EQ(index_of(records, "CreateWebViewEnvironmentWithOptionsInternal"), 0u) << records.front().dump();
  const json& created = records.front();
  EXPECT_EQ(created.value("env_additional_browser_arguments", ""), "--lang=fr --force_high_performance_gpu");
  EXPECT_EQ(created.value("additional_browser_arguments", "x"), "");
  EXPECT_TRUE(created.value("user_data_folder", "").ends_with("\\com.quillomarch.launcher\\WebView2"))
      << created.dump();
  EXPECT_EQ(created.value("runtime_type", -1), 0);

  // Controller, settings, the page's origin and messages, the page, then the setup step's sizing.
  const auto controller = index_of(records, "CreateCoreWebView2Controller");
  const auto filter = index_of(records, "AddWebResourceRequestedFilter");
  const auto navigate = index_of(records, "Navigate");
  const auto zoom = index_of(records, "put_ZoomFactor");
  ASSERT_LT(controller, records.size());
  EXPECT_LT(controller, filter);
  EXPECT_LT(filter, navigate);
  EXPECT_LT(navigate, zoom);
  ASSERT_LT(navigate, records.size());
  EXPECT_EQ(records[navigate].value("uri", ""), "http://app.localhost/index.html");
  EXPECT_EQ(records[filter].value("uri", ""), "http://app.localhost/*");
  EXPECT_EQ(run.named("call", "put_IsZoomControlEnabled").at(0).value("value", true), false);
  EXPECT_EQ(run.named("call", "put_AreDevToolsEnabled").at(0).value("value", false), true);
  EXPECT_EQ(run.named("call", "put_AreHostObjectsAllowed").at(0).value("value", true), false);

  const auto reports = run.named("step", "report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].value("parent_visible", false));
  EXPECT_NE(run.output().find("[window] scale "), std::string::npos) << run.output();
  EXPECT_EQ(count_processes(kLauncher.filename().native()), 0);
}

// Every file the entry page names (the main script, the stylesheet, the favicon, the preloaded faces
// and picture), the entry page itself by its fallbacks, and what is not ours.
TEST(HostWithStandIn, AnswersThePagesFilesFromTheTable) {
  const std::string index = read_file(kPageDist / "index.html");
  ASSERT_FALSE(index.empty());
  std::set<std::string> named;
  const std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
  for (auto it = std::sregex_iterator(index.begin(), index.end(), reference); it != std::sregex_iterator(); ++it)
    named.insert((*it)[1]);
  ASSERT_GE(named.size(), 3u) << index;

  std::vector<std::string> steps;
  for (const auto& path : named) steps.push_back("request http://app.localhost" + path);
  for (const auto& url : {"http://app.localhost/", "http://app.localhost/index.html?x=1#y",
                          "http://app.localhost/nothing", "https://app.localhost/index.html",
                          "http://app.localhost.example/index.html", "https://api.quillomarch.example/content/images"})
    steps.push_back(std::string("request ") + url);
  steps.push_back(kClose);
  StandInRun run(script(steps));
  ASSERT_TRUE(run.launcher().wait_for_exit(60s).has_value()) << run.output();

  std::map<std::string, json> answers;
  for (const auto& record : run.named("step", "request")) answers[record.value("url", "")] = record;
  const auto type_of = [](const std::string& path) -> std::string {
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".svg")) return "image/svg+xml";
    if (path.ends_with(".png")) return "image/png";
    if (path.ends_with(".woff2") || path.ends_with(".woff")) return "application/font-woff";
    if (path.ends_with(".webp")) return "image/webp";
    return "text/html";
  };
  for (const auto& path : named) {
    SCOPED_TRACE(path);
    const json& answer = answers["http://app.localhost" + path];
    ASSERT_TRUE(answer.value("intercepted", false));
    EXPECT_EQ(answer.value("status", 0), 200);
    EXPECT_EQ(header(answer, "Content-Type").substr(0, type_of(path).size()), type_of(path));
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "http://app.localhost");
    const std::string bytes = read_file(kPageDist / std::filesystem::path(path.substr(1)).make_preferred());
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(decode_base64(answer.value("body_base64", "")) == bytes);
  }
  for (const auto& url :
       {"http://app.localhost/", "http://app.localhost/index.html?x=1#y", "http://app.localhost/nothing"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(answers[url].value("status", 0), 200);
    EXPECT_EQ(header(answers[url], "Content-Type").substr(0, 9), "text/html");
    EXPECT_TRUE(decode_base64(answers[url].value("body_base64", "")) == index);
  }
  // Not the page's origin: never answered from the table (the filter does not match, or the host
  // leaves the request alone).
  for (const auto& url : {"https://app.localhost/index.html", "http://app.localhost.example/index.html",
                          "https://api.quillomarch.example/content/images"}) {
    SCOPED_TRACE(url);
    const json& answer = answers[url];
    EXPECT_TRUE(!answer.value("intercepted", false) || answer.contains("response")) << answer.dump();
  }
}

TEST(HostWithStandIn, AnswersCallsAndBadFramesAndSendsEventsOnlyToListeners) {
  TempDir games;
  const auto base = games.path() / "quillomarch";
  for (const char* env : {"stable", "beta"}) {
    std::filesystem::create_directories(base / env);
    std::ofstream(base / env / "game.exe") << "not a game";
  }
  const std::string too_large = call(7, "get_api_base", {{"pad", std::string(140 * 1024, 'x')}}).substr(8);
  StandInRun run(script({call(1, "get_api_base"),
                         await(1),
                         "message not json",
                         "await_post \"ok\":false",
                         "message [1,2]",
                         "await_post \"ok\":false",
                         R"(message {"id":3,"cmd":"no_such_command"})",
                         await(3),
                         R"(message_json {"id":4,"cmd":"get_current_player_count"})",
                         await(4),
                         "message " + too_large,
                         "await_post \"ok\":false",
                         call(5, "uninstall_game", {{"env", "stable"}}),
                         await(5),
                         call(6, "plugin:event|listen", {{"event", "game-uninstalled"}}),
                         await(6),
                         call(8, "uninstall_game", {{"env", "beta"}}),
                         "await_post game-uninstalled",
                         "wait 500",
                         kClose})
                     .with_settings({{"install_dir", base.string()}}));
  ASSERT_TRUE(run.launcher().wait_for_exit(60s).has_value()) << run.output();

  EXPECT_EQ(answer_of(run, 1), (json{{"id", 1}, {"ok", true}, {"value", "https://api.quillomarch.example"}}));
  EXPECT_EQ(answer_of(run, 3), (json{{"id", 3}, {"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(answer_of(run, 4), (json{{"id", 4}, {"ok", true}, {"value", 0}}));
  EXPECT_EQ(answer_of(run, 5).value("ok", false), true) << answer_of(run, 5);
  EXPECT_EQ(answer_of(run, 8).value("ok", false), true) << answer_of(run, 8);

  // The frames without a readable id are answered with a null id, as the page cannot match them.
  std::vector<std::string> unaddressed;
  for (const auto& post : run.named("call", "PostWebMessageAsJson")) {
    auto frame = json::parse(post.value("json", ""), nullptr, false);
    if (frame.is_object() && frame.contains("id") && frame["id"].is_null())
      unaddressed.push_back(frame.value("error", ""));
  }
  ASSERT_EQ(unaddressed.size(), 3u);
  EXPECT_TRUE(unaddressed[0].starts_with("a call frame must be a JSON object")) << unaddressed[0];
  EXPECT_EQ(unaddressed[1], "a call frame must be a JSON object");
  EXPECT_EQ(unaddressed[2], "a call frame must be at most 131072 bytes");

  // The first uninstall had no listener: its event was never posted; the second one's was, once.
  std::vector<json> events;
  for (const auto& post : run.named("call", "PostWebMessageAsJson")) {
    auto frame = json::parse(post.value("json", ""), nullptr, false);
    if (frame.is_object() && frame.contains("event")) events.push_back(frame);
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (json{{"event", "game-uninstalled"}, {"payload", "beta"}}));
}

struct Screen {
  const char* name;
  const wchar_t* simulated;  // QUILLOMARCH_SIMULATE_SCREEN
  double factor;
  int width;  // logical
  int height;
};
struct Scale {
  const char* name;
  DWORD dpi;
};

class HostWindowSize : public ::testing::TestWithParam<std::tuple<Screen, Scale>> {};

// The setup step's logical size, made physical at the window's DPI, and its zoom on the controller.
TEST_P(HostWindowSize, IsTheScaledSizeAtTheWindowsDpi) {
  const auto& [screen, scale] = GetParam();
  set_registry_dword(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", scale.dpi);
  set_registry_dword(HKEY_CURRENT_CONFIG, L"Software\\Fonts", L"LogPixels", scale.dpi);
  StandInRun run(script({"report", kClose}).with_variable(L"QUILLOMARCH_SIMULATE_SCREEN", screen.simulated));
  ASSERT_TRUE(run.launcher().wait_for_exit(60s).has_value()) << run.output();
  const auto reports = run.named("step", "report");
  ASSERT_EQ(reports.size(), 1u) << run.output();
  const json& report = reports[0];
  const auto physical = [&](int logical) { return static_cast<int>(std::lround(logical * scale.dpi / 96.0)); };
  EXPECT_EQ(report.value("parent_dpi", 0), static_cast<int>(scale.dpi)) << report.dump();
  EXPECT_EQ(report["parent_client"], (json{physical(screen.width), physical(screen.height)})) << report.dump();
  EXPECT_EQ(report["bounds"], (json{0, 0, physical(screen.width), physical(screen.height)})) << report.dump();
  EXPECT_DOUBLE_EQ(report.value("zoom", 0.0), screen.factor);
  EXPECT_TRUE(report.value("parent_visible", false));
}

INSTANTIATE_TEST_SUITE_P(Screens, HostWindowSize,
                         ::testing::Combine(::testing::Values(Screen{"FullHd", L"1920x1080", 1.0, 1280, 720},
                                                              Screen{"Laptop", L"1366x768", 0.96, 1229, 691},
                                                              Screen{"FullHdAt150", L"1920x1080@1.5", 0.90, 1152, 648}),
                                            ::testing::Values(Scale{"Dpi96", 96}, Scale{"Dpi144", 144})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(HostWithStandIn, MinimisesDragsOnlyFromAPressAndCloses) {
  StandInRun run(script({call(1, "plugin:window|start_dragging"), await(1), call(2, "plugin:window|minimize"), await(2),
                         "wait 3000", call(3, "plugin:window|set_title", {{"value", "Quillomarch — ok"}}), await(3),
                         call(4, "plugin:window|title"), await(4), kClose}));
  // The minimise has been answered; the script waits meanwhile.
  ASSERT_TRUE(run.wait_for_step("await_post", 2)) << run.output();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(::IsIconic(run.window()));
  ASSERT_TRUE(run.launcher().wait_for_exit(60s).has_value()) << run.output();
  EXPECT_EQ(answer_of(run, 1), (json{{"id", 1}, {"ok", false}, {"error", "no mouse button is held on the window"}}));
  EXPECT_EQ(answer_of(run, 2).value("ok", false), true);
  EXPECT_EQ(answer_of(run, 4), (json{{"id", 4}, {"ok", true}, {"value", "Quillomarch — ok"}}));
}

// Links leave the launcher only through the system's handler (here a probe registered for https), and
// the webview never opens a window or navigates away from the page.
TEST(HostWithStandIn, SendsNewWindowsToTheSystemAndStaysOnThePage) {
  const std::wstring handler = L"\"" + kProbe.native() + L"\" \"%1\"";
  ::RegSetKeyValueW(HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", nullptr, REG_SZ, handler.c_str(),
                    static_cast<DWORD>((handler.size() + 1) * sizeof(wchar_t)));
  StandInRun run(script({"new_window https://example.com/news", "new_window file:///C:/windows/win.ini",
                         "navigate ftp://example.com/elsewhere", "navigate http://app.localhost/index.html",
                         "wait 2000", kClose}));
  ASSERT_TRUE(run.launcher().wait_for_exit(60s).has_value()) << run.output();
  const auto windows = run.named("step", "new_window");
  ASSERT_EQ(windows.size(), 2u);
  for (const auto& record : windows) {
    EXPECT_TRUE(record.value("handled", false)) << record.dump();
    EXPECT_FALSE(record.value("new_window", true)) << record.dump();
  }
  const auto navigations = run.named("step", "navigate");
  ASSERT_EQ(navigations.size(), 2u);
  EXPECT_TRUE(navigations[0].value("cancelled", false));
  EXPECT_FALSE(navigations[1].value("cancelled", true));
  // The probe ran for the https link, and for nothing else (file: and ftp: are not the opener's): it
  // writes its command line in UTF-16 and each start writes over the last.
  const std::string bytes = read_file(run.folder() / "probe-report.txt");
  const std::wstring report(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  EXPECT_NE(report.find(L"\"https://example.com/news\""), std::wstring::npos) << utf8(report) << run.output();
}

TEST(HostWithStandIn, ReloadsOnceThenShowsTheErrorPage) {
  StandInRun run(script({"process_failed 1", "wait 200", "process_failed 1", "wait 200", kClose}));
  ASSERT_TRUE(run.launcher().wait_for_exit(60s).has_value()) << run.output();
  EXPECT_EQ(run.named("call", "Navigate").size(), 2u);
  const auto stopped = run.named("call", "NavigateToString");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_NE(stopped[0].value("html", "").find("chrome.webview"), std::string::npos);
}

TEST(HostWithStandIn, ABrowserProcessThatEndsIsToldAndEnds) {
  StandInRun run(script({"process_failed 0"}));
  HWND message = run.launcher().wait_for_window(L"#32770", 60s);
  ASSERT_NE(message, nullptr) << run.output();
  ASSERT_TRUE(click_button(message, L"OK"));
  const auto code = run.launcher().wait_for_exit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 101u);
}

struct DialogCase {
  const char* name;
  json call_args;
  const char* command;
  const wchar_t* press;
  json answer;
  std::vector<std::string> labels;
};

class HostDialogs : public ::testing::TestWithParam<DialogCase> {};

TEST_P(HostDialogs, AreAnsweredByThePlayersChoice) {
  const auto& dialog = GetParam();
  StandInRun run(script({call(1, dialog.command, dialog.call_args), await(1), kClose}));
  HWND box = run.launcher().wait_for_window(L"#32770", 60s);
  ASSERT_NE(box, nullptr) << run.output();
  std::vector<std::string> buttons;
  for (const auto& text : child_texts(box, L"Button")) {
    std::wstring plain = text;
    std::erase(plain, L'&');
    buttons.push_back(utf8(plain));
  }
  for (const auto& label : dialog.labels)
    EXPECT_NE(std::find(buttons.begin(), buttons.end(), label), buttons.end()) << label;
  ASSERT_TRUE(click_button(box, dialog.press));
  ASSERT_TRUE(run.launcher().wait_for_exit(60s).has_value()) << run.output();
  EXPECT_EQ(answer_of(run, 1), (json{{"id", 1}, {"ok", true}, {"value", dialog.answer}}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostDialogs,
    ::testing::Values(
        DialogCase{"AskYes",
                   {{"message", "Install?"}, {"yesButtonLabel", "Install"}, {"noButtonLabel", "Later"}},
                   "plugin:dialog|ask",
                   L"Install",
                   true,
                   {"Install", "Later"}},
        DialogCase{"AskNo",
                   {{"message", "Install?"}, {"yesButtonLabel", "Install"}, {"noButtonLabel", "Later"}},
                   "plugin:dialog|ask",
                   L"Later",
                   false,
                   {"Install", "Later"}},
        DialogCase{
            "ConfirmCancel", {{"message", "Sure?"}}, "plugin:dialog|confirm", L"Cancel", false, {"OK", "Cancel"}},
        DialogCase{"ConfirmOk", {{"message", "Sure?"}}, "plugin:dialog|confirm", L"OK", true, {"OK", "Cancel"}},
        DialogCase{"Message", {{"message", "Done"}}, "plugin:dialog|message", L"OK", nullptr, {"OK"}},
        DialogCase{"FolderCancelled",
                   {{"directory", true}, {"title", "Pick"}},
                   "plugin:dialog|open",
                   L"Cancel",
                   nullptr,
                   {"Cancel"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A runtime older than the interfaces, and one whose controller fails: the message with the reason.
struct FailureCase {
  const char* name;
  std::string version;
  std::vector<std::string> script;
  const char* detail;
};

class HostRuntimeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HostRuntimeFailure, GivesTheMissingRuntimeMessageWithTheReason) {
  StandInRun run(script(GetParam().script).with_version(GetParam().version));
  HWND message = run.launcher().wait_for_window(L"#32770", 60s);
  ASSERT_NE(message, nullptr) << run.output();
  std::string text;
  for (const auto& line : child_texts(message, L"Static")) text += utf8(line);
  EXPECT_NE(text.find("WebView2"), std::string::npos) << text;
  EXPECT_NE(text.find(GetParam().detail), std::string::npos) << text;
  // The launcher's window was never shown.
  EXPECT_TRUE(run.window() == nullptr || !::IsWindowVisible(run.window()));
  ASSERT_TRUE(click_button(message, L"OK"));
  const auto code = run.launcher().wait_for_exit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 101u);
  EXPECT_EQ(count_processes(kLauncher.filename().native()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostRuntimeFailure,
    ::testing::Values(FailureCase{"TooOld", "85.0.564.40", {}, "85.0.564.40"},
                      FailureCase{"EnvironmentFails", "120.0.2210.91", {"fail_environment 0x80004005"}, "0x80004005"},
                      FailureCase{"ControllerFails", "120.0.2210.91", {"fail_controller 0x8007000E"}, "0x8007000E"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql::test

// The tests' stand-in runtime, installed in this Wine prefix where the real one would be: the lookup
// finds it, its environment answers later from the message loop (never inside the call), and it records
// what the host calls. The first argument is the stand-in DLL.
#include <windows.h>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/env.hpp"
#include "lib/path_text.hpp"
#include "platform/windows/registry.hpp"
#include "shell/webview2/com_object.hpp"
#include "shell/webview2/runtime_lookup.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::shell::webview2 {
namespace {

using Microsoft::WRL::ComPtr;
using nlohmann::json;
using platform::windows::RegistryKey;
using platform::windows::RegistryRoot;
using test::TempDir;

std::filesystem::path g_stand_in;

// A Linux path as Wine's Z: drive names it.
std::filesystem::path windows_path(std::string text) {
  if (!text.empty() && text[0] == '/') {
    text = "Z:" + text;
    for (char& c : text) c = c == '/' ? '\\' : c;
  }
  return path_from_utf8(text);
}

// Runs this thread's message loop until `done` or 10 s.
bool pump_until(const std::function<bool()>& done) {
  // The deadline is checked once per round, so one round's dispatching can run slightly past it.
  // Reaching it returns false instead of looping forever when a callback never comes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // The short sleep keeps the wait from spinning at full speed while nothing is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Records the environment's completion. `result` starts at E_PENDING so a handler that was never
// invoked cannot look like success, and the ComPtr takes its own reference so the environment
// outlives Invoke's return.
class EnvironmentHandler final : public ComObject<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* environment) override {
    called = true;
    result = error;
    this->environment = environment;
    return S_OK;
  }
  bool called = false;
  HRESULT result = E_PENDING;
  ComPtr<ICoreWebView2Environment> environment;
};

// The same record for controller creation; each Invoke overwrites the previous result and pointer.
class ControllerHandler final : public ComObject<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) override {
    called = true;
    result = error;
    this->controller = controller;
    return S_OK;
  }
  bool called = false;
  HRESULT result = E_PENDING;
  ComPtr<ICoreWebView2Controller> controller;
};

// The records the stand-in appended to its log since `from` (a byte offset).
std::vector<json> records_since(const std::filesystem::path& log, std::streamoff from) {
  // Binary mode keeps the byte offset taken from log_size valid for seekg.
  std::ifstream file(log, std::ios::binary);
  file.seekg(from);
  // Each line is one JSON object; json::parse throws on a line that is not, which fails the
  // calling test.
  std::vector<json> records;
  std::string line;
  while (std::getline(file, line)) records.push_back(json::parse(line));
  return records;
}

// A log that does not exist yet counts as empty, so the first test reads it from offset 0.
std::streamoff log_size(const std::filesystem::path& log) {
  std::error_code error;
  const auto size = std::filesystem::file_size(log, error);
  return error ? 0 : static_cast<std::streamoff>(size);
}

class StandInRuntime : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The stand-in reads its log's name once, when first asked: one log for the whole program.
    log_folder_ = new TempDir();
    log_ = log_folder_->path() / "calls.jsonl";
    ::SetEnvironmentVariableW(L"QL_WEBVIEW2_STAND_IN_LOG", log_.c_str());
  }

  void SetUp() override {
    ASSERT_FALSE(g_stand_in.empty()) << "the stand-in DLL is the first argument";
    ASSERT_TRUE(std::filesystem::is_regular_file(g_stand_in)) << path_to_utf8(g_stand_in);
    // Each test gets its own program folder inside its own temp dir, so a loader copied beside one
    // program cannot affect another test.
    program_ = dir_.path() / "Program";
    std::filesystem::create_directories(program_);
    // The log is shared by the whole run, so its size before the test lets records() return only
    // this test's lines. The script variable is cleared next so a script from an earlier test
    // cannot reach this one.
    from_ = log_size(log_);
    ::SetEnvironmentVariableW(L"QL_WEBVIEW2_STAND_IN_SCRIPT", nullptr);
  }
  void TearDown() override {
    // Removing the per-user key after each test means the next test's lookup finds only what that
    // test installs.
    remove_registry_tree(RegistryRoot::CurrentUser, "SOFTWARE\\Microsoft\\EdgeUpdate");
    ::SetEnvironmentVariableW(L"QL_WEBVIEW2_STAND_IN_SCRIPT", nullptr);
  }

  // Installs the stand-in per user, as the updater installs the runtime.
  void install_per_user(const std::string& version) {
    // The version names the folder the ClientState value will point at. embedded_browser_library
    // gives the DLL's path inside it, and its parent folders are created before the copy.
    const std::filesystem::path folder = dir_.path() / "EdgeWebView" / "Application" / version;
    const std::filesystem::path library = embedded_browser_library(folder);
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::copy_file(g_stand_in, library);
    // Registers the folder under the first channel's ClientState key in the current user's hive.
    // write_string's result is asserted false, which is how it reports no error.
    auto key = RegistryKey::create(RegistryRoot::CurrentUser, client_state_key(kRuntimeChannels[0].client_guid, false));
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->write_string(kClientStateValue, path_to_utf8(folder)));
  }

  void script(const std::string& text) {
    const std::filesystem::path file = dir_.path() / "script.txt";
    std::ofstream(file, std::ios::binary) << text;
    ::SetEnvironmentVariableW(L"QL_WEBVIEW2_STAND_IN_SCRIPT", file.c_str());
  }

  // Starts the environment and waits for its handler, which must not run inside the call.
  ComPtr<EnvironmentHandler> start(const RuntimeSources& sources, const std::filesystem::path& user_data) {
    // The lookup's result is kept in location_ so a test can check which source won. A failed
    // lookup records a failure and returns a null handler, which stops the caller at its
    // ASSERT_TRUE.
    auto found = find_runtime(sources);
    EXPECT_TRUE(found) << (found ? "" : describe(found.error()));
    if (!found) return nullptr;
    location_ = *found;
    ComPtr<EnvironmentHandler> handler;
    handler.Attach(new EnvironmentHandler());
    auto started = start_environment(*found, sources, user_data, nullptr, handler.Get());
    EXPECT_TRUE(started) << (started ? "" : describe(started.error()));
    EXPECT_FALSE(handler->called) << "the handler ran inside the call that registered it";
    EXPECT_TRUE(pump_until([&] { return handler->called; })) << "the environment never answered";
    return handler;
  }

  std::vector<json> records() const { return records_since(log_, from_); }

  // Shared by every test in the suite; the instance fields below are fresh for each test.
  static inline TempDir* log_folder_ = nullptr;
  static inline std::filesystem::path log_;
  TempDir dir_;
  std::filesystem::path program_;
  std::streamoff from_ = 0;
  RuntimeLocation location_;
};

TEST_F(StandInRuntime, InstalledPerUserItAnswersAnEnvironmentAndAController) {
  // Only a per-user install exists and nothing sits beside the program, so the lookup must report
  // RuntimeSource::Installed.
  ASSERT_NO_FATAL_FAILURE(install_per_user("120.0.2210.91"));
  MapEnv env;
  const SystemRuntimeSources sources(env, program_);
  const std::filesystem::path user_data = dir_.path() / "User Data";
  auto handler = start(sources, user_data);
  ASSERT_TRUE(handler);
  EXPECT_EQ(location_.source, RuntimeSource::Installed);
  ASSERT_EQ(handler->result, S_OK);
  ASSERT_TRUE(handler->environment);

  // A message-only window: this suite runs without a display.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 640, 360, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ComPtr<ControllerHandler> controller_handler;
  controller_handler.Attach(new ControllerHandler());
  ASSERT_EQ(handler->environment->CreateCoreWebView2Controller(window, controller_handler.Get()), S_OK);
  EXPECT_FALSE(controller_handler->called) << "the handler ran inside the call that registered it";
  ASSERT_TRUE(pump_until([&] { return controller_handler->called; }));
  ASSERT_EQ(controller_handler->result, S_OK);
  ComPtr<ICoreWebView2Controller2> controller2;
  // As queries the controller object for its second interface.
  EXPECT_EQ(controller_handler->controller.As(&controller2), S_OK) << "the optional interface is answered";
  // 0.75 is exact in binary floating point, so comparing the value read back with EXPECT_EQ is
  // exact.
  EXPECT_EQ(controller_handler->controller->put_ZoomFactor(0.75), S_OK);
  double zoom = 0;
  EXPECT_EQ(controller_handler->controller->get_ZoomFactor(&zoom), S_OK);
  EXPECT_EQ(zoom, 0.75);
  // Close also appends a record, but only the first three records are checked.
  controller_handler->controller->Close();
  ::DestroyWindow(window);

  const auto log = records();
  // The records are in call order. get_ZoomFactor and the interface query append nothing, so
  // put_ZoomFactor comes third, after the environment's creation and the controller request.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].at("call"), "CreateWebViewEnvironmentWithOptionsInternal");
  EXPECT_EQ(log[0].at("runtime_type"), kRuntimeTypeInstalled);
  EXPECT_EQ(log[0].at("user_data_folder"), path_to_utf8(user_data));
  EXPECT_EQ(log[1].at("call"), "CreateCoreWebView2Controller");
  EXPECT_EQ(log[2].at("call"), "put_ZoomFactor");
  EXPECT_EQ(log[2].at("value"), 0.75);
}

TEST_F(StandInRuntime, TheUserDataVariableOverridesTheHostsFolder) {
  ASSERT_NO_FATAL_FAILURE(install_per_user("120.0.2210.91"));
  MapEnv env;
  const std::filesystem::path named = dir_.path() / "Named";
  env.set("WEBVIEW2_USER_DATA_FOLDER", path_to_utf8(named));
  const SystemRuntimeSources sources(env, program_);
  auto handler = start(sources, dir_.path() / "Ours");
  ASSERT_TRUE(handler);
  const auto log = records();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].at("user_data_folder"), path_to_utf8(named));
}

TEST_F(StandInRuntime, TheLoaderBesideTheProgramIsPreferredAndCalledThroughItsExport) {
  ASSERT_NO_FATAL_FAILURE(install_per_user("120.0.2210.91"));
  // The same DLL is copied beside the program under the loader's name. The per-user install stays,
  // so the test shows the loader is chosen over it.
  std::filesystem::copy_file(g_stand_in, program_ / "WebView2Loader.dll");
  MapEnv env;
  const SystemRuntimeSources sources(env, program_);
  auto handler = start(sources, dir_.path() / "User Data");
  ASSERT_TRUE(handler);
  EXPECT_EQ(location_.source, RuntimeSource::Loader);
  EXPECT_EQ(handler->result, S_OK);
  const auto log = records();
  ASSERT_GE(log.size(), 2u);
  // The loader export logs its own record first and then the environment record. No browser folder
  // was passed.
  EXPECT_EQ(log[0].at("call"), "loader");
  EXPECT_EQ(log[0].at("browser_executable_folder"), nullptr);
  EXPECT_EQ(log[1].at("call"), "CreateCoreWebView2EnvironmentWithOptions");
}

TEST_F(StandInRuntime, AFailingEnvironmentAnswersItsErrorLater) {
  ASSERT_NO_FATAL_FAILURE(install_per_user("120.0.2210.91"));
  // The value is parsed with base 0, so the 0x prefix makes it hexadecimal.
  script("fail_environment 0x80070005\n");
  MapEnv env;
  const SystemRuntimeSources sources(env, program_);
  auto handler = start(sources, dir_.path() / "User Data");
  ASSERT_TRUE(handler);
  // start() has already checked that the handler ran later and not inside the call. Here it
  // carries the scripted error and no environment.
  EXPECT_EQ(handler->result, static_cast<HRESULT>(0x80070005));
  EXPECT_FALSE(handler->environment);
}

TEST_F(StandInRuntime, ALibraryWithoutTheEntryPointFailsWithItsCode) {
  // A DLL that is not the runtime's: the system's own, named as the embedded-browser library.
  const RuntimeLocation location{
      RuntimeSource::Installed, path_from_utf8("C:\\windows\\system32\\version.dll"), {}, {}};
  MapEnv env;
  const SystemRuntimeSources sources(env, program_);
  ComPtr<EnvironmentHandler> handler;
  handler.Attach(new EnvironmentHandler());
  // start_environment reports this failure synchronously, so the handler is never invoked.
  auto started = start_environment(location, sources, {}, nullptr, handler.Get());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, RuntimeFault::Failed);
  EXPECT_EQ(started.error().hresult, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) << describe(started.error());
  EXPECT_FALSE(handler->called);

  // A path that does not exist gives the module-not-found code instead. The same handler is reused
  // because it was never called.
  const RuntimeLocation missing{RuntimeSource::Installed, dir_.path() / "missing.dll", {}, {}};
  started = start_environment(missing, sources, {}, nullptr, handler.Get());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, RuntimeFault::Failed);
  EXPECT_EQ(started.error().hresult, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) << describe(started.error());
}

}  // namespace
}  // namespace ql::shell::webview2

int main(int argc, char** argv) {
  // InitGoogleTest removes the flags it recognises from argv first, so argv[1] is the DLL's path
  // whatever test filters were passed.
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) ql::shell::webview2::g_stand_in = ql::shell::webview2::windows_path(argv[1]);
  return RUN_ALL_TESTS();
}

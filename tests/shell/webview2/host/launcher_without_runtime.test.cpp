// The real launcher in a Wine prefix with no WebView2 runtime (none is installed and no loader sits
// beside it): one native message in the launcher's language naming the runtime and its download page,
// one log line, exit code 101, and nothing left running. The test reads the message box's texts and
// presses its button as a player would.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "launcher_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::test {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kLauncher = QL_LAUNCHER;

struct Case {
  const char* name;
  const char* stored_language;  // the settings' "game_language"; null: none stored
  const char* expected_phrase;
  const wchar_t* button;
};

class LauncherWithoutRuntime : public ::testing::TestWithParam<Case> {};

TEST_P(LauncherWithoutRuntime, SaysSoInItsLanguageAndEnds) {
  TempDir folder;
  const auto appdata = folder.path() / "appdata";
  std::filesystem::create_directories(appdata / "com.quillomarch.launcher");
  if (GetParam().stored_language) {
    std::ofstream(appdata / "com.quillomarch.launcher" / "launcher_settings.json")
        << "{\"game_language\": \"" << GetParam().stored_language << "\"}";
  }
  const auto log = folder.path() / "launcher.log";
  {
    LauncherProcess launcher(kLauncher, log, {{L"APPDATA", appdata.native()}});
    ASSERT_TRUE(launcher.started()) << "error " << ::GetLastError();

    HWND message = launcher.wait_for_window(L"#32770", 60s);
    ASSERT_NE(message, nullptr) << "no message box; log: " << read_file(log);
    EXPECT_EQ(window_text(message), L"Quillomarch launcher");
    std::string text;
    for (const auto& line : child_texts(message, L"Static")) text += utf8(line);
    EXPECT_NE(text.find("WebView2"), std::string::npos) << text;
    EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos) << text;
    EXPECT_NE(text.find(GetParam().expected_phrase), std::string::npos) << text;
    // Until the player answers, the launcher shows nothing else: no window of its own.
    EXPECT_EQ(launcher.wait_for_window(L"QuillomarchLauncherWindow", 0ms), nullptr);

    ASSERT_TRUE(click_button(message, GetParam().button));
    const auto code = launcher.wait_for_exit(30s);
    ASSERT_TRUE(code.has_value()) << "the launcher still runs after its message was answered";
    EXPECT_EQ(*code, 101u);
  }
  EXPECT_EQ(count_processes(kLauncher.filename().native()), 0);

  const std::string lines = read_file(log);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  EXPECT_NE(lines.find("the WebView2 runtime is missing"), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(Languages, LauncherWithoutRuntime,
                         ::testing::Values(Case{"English", nullptr, "Download and install it from", L"OK"},
                                           Case{"FrenchFromTheSettings", "fr", "Téléchargez-le", L"OK"},
                                           Case{"EnglishFromTheSettings", "en-GB", "Download and install it from",
                                                L"OK"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A GUI program: the system opens no console window for it.
TEST(LauncherProgram, IsAWindowsGuiProgram) {
  HMODULE image = ::LoadLibraryExW(kLauncher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  const auto* base =
      reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(image) & ~std::uintptr_t{3});
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  ::FreeLibrary(image);
}

}  // namespace
}  // namespace ql::test

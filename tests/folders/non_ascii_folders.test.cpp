// Folders whose names are not ASCII, given as UTF-8 text (APPDATA, the chosen install folder): every
// write lands in the folder the text names, and the page gets the same text back.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "commands/utils/controls/bindings.hpp"
#include "commands/utils/game_options/game_options.hpp"
#include "commands/utils/gpu/gpu_preference.hpp"
#include "commands/utils/install_dir/install_dir.hpp"
#include "commands/utils/install_dir/migration.hpp"
#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

// The names of a folder's entries, as UTF-8 text.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> out;
  // The error-code overload keeps a missing or unreadable folder from throwing: the loop stops at
  // the first error, giving an empty or partial set.
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.insert(path_to_utf8(it->path().filename()));
  return out;
}

// Each test runs once for every name in the instantiation below. GetParam() is that name as UTF-8
// text, and every path the fixture builds lies under a folder with that name.
class NonAsciiFolders : public testing::TestWithParam<std::string> {
 protected:
  NonAsciiFolders() {
    // The temp root itself carries the name, so every folder used below, including the settings
    // folder and the chosen games folder, sits under non-ASCII text.
    fs::create_directories(root());
    // APPDATA is given as text made from the path, so the code must turn that text back into the
    // same folder. The app data folder is a separate Roaming folder, which lets the tests see
    // which root a write went to.
    app.env_vars().set("APPDATA", path_to_utf8(root() / "AppData"));
    app.set_app_data_dir(root() / "Roaming");
  }
  // Rebuilt on each call from the fixed temp folder and the current name, so every helper agrees
  // on the same folder.
  fs::path root() const { return tmp.path() / path_from_utf8(GetParam()); }
  fs::path settings_folder() const { return root() / "AppData" / "com.quillomarch.launcher"; }
  // The chosen parent adds " games" to the name, so for a name N the install folder is <root>/N
  // games/quillomarch. The quillomarch tail is what resolving a typed parent is expected to
  // append.
  fs::path chosen() const { return root() / path_from_utf8(GetParam() + " games") / "quillomarch"; }

  test::TempDir tmp;
  test::FakeApp app;
};

TEST_P(NonAsciiFolders, PathTextRoundTripsAndNamesTheFolderItSays) {
  // Converting the name to a path and back must give the same bytes.
  EXPECT_EQ(path_to_utf8(path_from_utf8(GetParam())), GetParam());
  // The folder made from the text is listed under the same text: no other spelling of it exists.
  EXPECT_EQ(entries(tmp.path()), std::set<std::string>{GetParam()});
}

TEST_P(NonAsciiFolders, SettingsChangesLandInTheFolderAppdataNames) {
  ASSERT_TRUE(set_control_binding(app, "stable", "keyboard", "A", "Space"));
  ASSERT_TRUE(set_pad_style(app, "switch"));
  ASSERT_TRUE(set_gpu_preference(app, true));
  // Three different setters all write into one settings file in APPDATA's folder, and nothing, not
  // even the Roaming folder, is created under the root.
  EXPECT_EQ(entries(root()), std::set<std::string>{"AppData"});
  EXPECT_EQ(entries(settings_folder()), std::set<std::string>{"launcher_settings.json"});
  // Reading back through the environment shows all three changes kept in the one file, with none
  // lost to a later write.
  const auto settings = load_settings(app.env());
  EXPECT_TRUE(settings.gpu_dedicated);
  EXPECT_EQ(settings.controls.keyboard, (std::map<std::string, std::string>{{"A", "Space"}}));
  EXPECT_EQ(settings.controls.pad_style, "switch");
}

TEST_P(NonAsciiFolders, TheInstallFolderIsAnsweredAsTextAndHoldsTheGameOptions) {
  // The typed text names only the parent folder; the resolved answer is expected to add the
  // quillomarch folder.
  const std::string typed = path_to_utf8(chosen().parent_path());
  const auto resolved = resolve_install_dir(app, typed);
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(*resolved, path_to_utf8(chosen()));
  // The setting is stored before any game exists. The environment folder and game.exe are made by
  // hand afterwards, so get_install_dir has exactly one installed environment to list.
  ASSERT_TRUE(save_install_dir_setting(*resolved, app.env()));
  fs::create_directories(chosen() / "stable");
  std::ofstream(chosen() / "stable" / "game.exe") << "exe";

  const auto info = get_install_dir(app);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ((*info)["path"], *resolved);
  EXPECT_EQ((*info)["installed_envs"], PageValue::array({"stable"}));

  // The options are written as a .gameopts file in the installed environment under the chosen
  // folder, and the language is also saved in the settings.
  ASSERT_TRUE(set_game_options(app, "fr", std::uint8_t{2}));
  std::ifstream in(chosen() / "stable" / ".gameopts", std::ios::binary);
  // Read in binary so line ends are compared as written: language fr and scale 2 give "--lang=fr",
  // a newline, then "--scale=2" with no line end after it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "--lang=fr\n--scale=2");
  EXPECT_EQ(load_settings(app.env()).game_language, "fr");
  // Only the settings folder and the chosen games folder exist under the root, so no write went to
  // another spelling of the name.
  EXPECT_EQ(entries(root()), (std::set<std::string>{"AppData", GetParam() + " games"}));
}

TEST_P(NonAsciiFolders, TheMoveCopiesIntoTheFolderTheTextNames) {
  // The default games folder lies under the Roaming app data folder set up by the fixture.
  const fs::path from = app.app_data_dir().value() / "games" / "stable";
  fs::create_directories(from / path_from_utf8(GetParam()));
  std::ofstream(from / "game.exe") << "exe";
  // The name appears in both the save's folder and its file name, so the copy must keep non-ASCII
  // names intact below the top level.
  std::ofstream(from / path_from_utf8(GetParam()) / path_from_utf8(GetParam() + ".sav")) << "saved";
  const std::string value = path_to_utf8(chosen());
  // A rename refused as across volumes, so the files go through the copy and its verification.
  MigrationHooks hooks;
  // Renaming the stable folder itself is refused with a cross-device error, which forces the copy
  // path; any other rename still goes to the real file system.
  hooks.rename = [](const fs::path& a, const fs::path& b) -> std::error_code {
    if (a.filename() == "stable") return std::make_error_code(std::errc::cross_device_link);
    std::error_code ec;
    fs::rename(a, b, ec);
    return ec;
  };
  // Moves the whole games folder, the parent of stable, into the chosen folder. value is the text
  // expected to be stored as the new setting.
  const auto moved = migrate_install_dir(app, from.parent_path(), chosen(), value, hooks);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(entries(chosen()), std::set<std::string>{"stable"});
  EXPECT_EQ(entries(chosen() / "stable"), (std::set<std::string>{"game.exe", GetParam()}));
  std::ifstream in(chosen() / "stable" / path_from_utf8(GetParam()) / path_from_utf8(GetParam() + ".sav"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "saved");
  // After the copy and its check, the source folder is removed.
  EXPECT_FALSE(fs::exists(from));
  // The stored setting and the page's answer both hold exactly the text that was passed in.
  EXPECT_EQ(load_settings(app.env()).install_dir, value);
  EXPECT_EQ((*get_install_dir(app))["path"], value);
}

// Two names given as raw UTF-8 bytes. The name generator labels them by index, because GoogleTest
// parameter names must be plain identifiers.
INSTANTIATE_TEST_SUITE_P(Names, NonAsciiFolders, testing::Values("Zo\xC3\xA9", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"),
                         [](const auto& info) { return info.index == 0 ? std::string("Latin") : std::string("Cjk"); });

}  // namespace
}  // namespace ql

#include "lib/install_base.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/launcher_error.hpp"
#include "lib/settings_store.hpp"
#include "tests/support/fake_app.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

class InstallBaseTest : public ::testing::Test {
 protected:
  InstallBaseTest() {
    app_.env_vars().set("APPDATA", (dir_.path() / "appdata").string());
    app_.set_app_data_dir(dir_.path() / "roaming" / "com.quillomarch.launcher");
  }
  void set_install_dir(std::optional<std::string> folder) {
    ASSERT_TRUE(save_install_dir_setting(std::move(folder), app_.env()));
  }

  test::TempDir dir_;
  test::FakeApp app_;
};

TEST_F(InstallBaseTest, UnknownNamesAreRefusedBeforeTheBaseIsFormed) {
  app_.set_app_data_dir(std::unexpected(make_error_code(LauncherErrc::unknown_path)));
  for (const std::string& name :
       std::vector<std::string>{"Stable", " beta", "beta ", "", std::string("beta\0", 5), "BETA", "release"}) {
    auto dir = resolve_env_dir(app_, name);
    ASSERT_FALSE(dir) << name;
    EXPECT_EQ(serialize_app_error(dir.error()).dump(), R"({"kind":"invalid_env","message":"Unknown environment"})");
  }
  EXPECT_EQ(app_.app_data_dir_calls(), 0);
}

TEST_F(InstallBaseTest, DefaultBaseLiesInTheApplicationDataFolder) {
  const fs::path games = dir_.path() / "roaming" / "com.quillomarch.launcher" / "games";
  EXPECT_EQ(default_install_base(app_), games);
  EXPECT_EQ(install_base_dir(app_), games);
  EXPECT_EQ(resolve_env_dir(app_, "stable"), games / "stable");
  EXPECT_EQ(resolve_env_dir(app_, "beta"), games / "beta");
  EXPECT_FALSE(fs::exists(games)) << "paths are formed, never created";
}

TEST_F(InstallBaseTest, ChosenInstallDirIsTheBase) {
  const fs::path chosen = dir_.path() / "Games" / "quillomarch";
  set_install_dir(chosen.string());
  app_.set_app_data_dir(std::unexpected(make_error_code(LauncherErrc::unknown_path)));
  EXPECT_EQ(resolve_env_dir(app_, "beta"), chosen / "beta");
  EXPECT_EQ(install_base_dir(app_), chosen);
  EXPECT_EQ(app_.app_data_dir_calls(), 0) << "the roaming folder is not asked for";
}

// A stored folder with "." or ".." (an earlier launcher kept it as typed) is used in its normal form,
// so it never runs through a folder that is gone.
TEST_F(InstallBaseTest, StoredInstallDirIsUsedLexicallyNormal) {
  const fs::path normal = dir_.path() / "x" / "quillomarch";
  for (const std::string& stored : {(dir_.path() / "x" / "." / "quillomarch" / ".." / "quillomarch").string(),
                                    (dir_.path() / "gone" / ".." / "x" / "quillomarch").string() + "/",
                                    (dir_.path() / "x" / "quillomarch").string() + "//."}) {
    set_install_dir(stored);
    EXPECT_EQ(install_base_dir(app_), normal) << stored;
    EXPECT_EQ(resolve_env_dir(app_, "beta"), normal / "beta") << stored;
  }
  set_install_dir(std::nullopt);
  app_.set_app_data_dir(dir_.path() / "roaming" / "." / "com.quillomarch.launcher" / "");
  EXPECT_EQ(install_base_dir(app_), dir_.path() / "roaming" / "com.quillomarch.launcher" / "games");
}

// "link/.." is where the link leads, one folder up, as the system opens it: the game installed
// through the stored text stays in view, and the settings hold that folder from then on.
TEST_F(InstallBaseTest, StoredInstallDirWithALinkBeforeDotDotIsResolvedAsTheSystemDoes) {
  fs::create_directories(dir_.path() / "disk" / "deep");
  fs::create_directories(dir_.path() / "disk" / "y" / "quillomarch" / "stable");
  std::ofstream(dir_.path() / "disk" / "y" / "quillomarch" / "stable" / "game.exe") << "exe";
  fs::create_directory_symlink(dir_.path() / "disk" / "deep", dir_.path() / "link");
  const fs::path installed = fs::canonical(dir_.path() / "disk" / "y" / "quillomarch");
  struct Case {
    std::string stored;
    fs::path base;
  };
  const std::vector<Case> cases = {
      {(dir_.path() / "link" / ".." / "y" / "quillomarch").string(), installed},
      {(dir_.path() / "link" / "." / ".." / "y" / "quillomarch").string() + "/", installed},
      {(dir_.path() / "link" / "sub" / ".." / ".." / "y" / "quillomarch").string(), installed},
      {(dir_.path() / "link" / "..").string() + "/./y/quillomarch", installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    fs::create_directories(dir_.path() / "disk" / "deep" / "sub");
    set_install_dir(c.stored);
    testing::internal::CaptureStderr();
    EXPECT_EQ(install_base_dir(app_), c.base);
    EXPECT_EQ(resolve_env_dir(app_, "stable"), c.base / "stable");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_regular_file(*resolve_env_dir(app_, "stable") / "game.exe"));
    EXPECT_EQ(load_settings(app_.env()).install_dir, c.base.string());
    // Written back once: the stored folder has no dots left, so the next reads leave it be.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

// A folder that cannot be resolved keeps its stored text, and is used lexically normal.
TEST_F(InstallBaseTest, StoredInstallDirThatCannotBeResolvedIsKeptAsStored) {
  const std::string stored = (dir_.path() / "absent" / ".." / "x" / "quillomarch").string();
  set_install_dir(stored);
  EXPECT_EQ(install_base_dir(app_), dir_.path() / "x" / "quillomarch");
  EXPECT_EQ(load_settings(app_.env()).install_dir, stored);
}

TEST_F(InstallBaseTest, InstallDirThatIsNotAbsoluteCountsAsUnset) {
  const fs::path games = dir_.path() / "roaming" / "com.quillomarch.launcher" / "games";
  for (const char* value : {"", "relative/quillomarch", "./quillomarch", "C:\\Games\\quillomarch"}) {
    set_install_dir(value);
    EXPECT_EQ(install_base_dir(app_), games) << value;
    EXPECT_EQ(resolve_env_dir(app_, "stable"), games / "stable") << value;
  }
}

TEST_F(InstallBaseTest, UnknownApplicationDataFolderIsAnIoError) {
  app_.set_app_data_dir(std::unexpected(make_error_code(LauncherErrc::unknown_path)));
  for (const auto& result : {default_install_base(app_), install_base_dir(app_), resolve_env_dir(app_, "stable")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(serialize_app_error(result.error()).dump(), R"({"kind":"io","message":"unknown path"})");
  }
}

TEST_F(InstallBaseTest, UnreadableSettingsUseTheDefaultBase) {
  fs::create_directories(dir_.path() / "appdata" / "com.quillomarch.launcher");
  std::ofstream(dir_.path() / "appdata" / "com.quillomarch.launcher" / "launcher_settings.json") << "{bad";
  EXPECT_EQ(install_base_dir(app_), dir_.path() / "roaming" / "com.quillomarch.launcher" / "games");
}

}  // namespace
}  // namespace ql

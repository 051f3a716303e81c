// uninstall_game: what it deletes, what it refuses, and what it leaves.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "commands/utils/install_dir/install_dir.hpp"
#include "lib/operation_flags.hpp"
#include "tests/commands/utils/install_fixture.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

using Uninstall = test::InstallTest;

TEST_F(Uninstall, RemovesOnlyThatEnvironment) {
  install(default_base(), "stable");
  install(default_base(), "beta");
  std::ofstream(default_base() / "stable" / ".gameopts") << "{}";
  const auto stable_before = test::tree_of(default_base() / "stable");
  ASSERT_TRUE(uninstall_game(*app, "beta"));
  EXPECT_FALSE(fs::exists(default_base() / "beta"));
  EXPECT_EQ(test::tree_of(default_base() / "stable"), stable_before);
  EXPECT_EQ(events("game-uninstalled"), std::vector<nlohmann::json>{"beta"});
  EXPECT_EQ((*get_install_dir(*app))["installed_envs"], nlohmann::json::array({"stable"}));

  // Nothing there: still a success with its event.
  ASSERT_TRUE(uninstall_game(*app, "beta"));
  EXPECT_EQ(events("game-uninstalled").size(), 2u);
}

// Saves can run deeper than the old 260-character path limit; the folder still goes whole.
TEST_F(Uninstall, AFolderFarDeeperThanTheOldPathLimitGoesWhole) {
  install(default_base(), "beta");
  fs::path deep = default_base() / "beta" / "Saves";
  for (int i = 0; i < 8; ++i) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  std::ofstream(deep / "slot1.sav") << "x";
  ASSERT_TRUE(fs::exists(deep / "slot1.sav"));
  ASSERT_GT(deep.native().size(), 330u);
  const auto removed = uninstall_game(*app, "beta");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(default_base() / "beta"));
}

// A chain of folders far deeper than a walk holds open goes whole: each folder let go on
// the way down is reached again on the way up, Win32's side included. The fault itself (a walk by
// recursion, a folder open per level) needs the depth and the limits of the deep_tree suite, which runs
// on Linux: at this depth the old walk did as well, under Wine too.
TEST_F(Uninstall, ADeepChainOfFoldersGoesWhole) {
  install(default_base(), "beta");
  test::make_deep_tree(default_base() / "beta" / "Saves", test::kDeepTree);
  ASSERT_TRUE(test::holds_deep_tree(default_base() / "beta" / "Saves", test::kDeepTree));
  const auto removed = uninstall_game(*app, "beta");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(default_base() / "beta"));
}

TEST_F(Uninstall, RefusalsDeleteNothing) {
  struct Case {
    std::string name;
    std::string env;
    std::function<void(Uninstall&)> arrange;
    AppError error;
  };
  const std::vector<Case> cases = {
      {"unknown env while moving", "Beta", [](Uninstall&) { operation_flags().migration_in_progress = true; },
       app_error(ErrorKind::InvalidEnv, "Unknown environment")},
      {"moving", "beta", [](Uninstall&) { operation_flags().migration_in_progress = true; },
       app_error(ErrorKind::Busy, "The game is being moved")},
      {"downloading", "beta", [](Uninstall&) { operation_flags().download_in_progress = true; },
       app_error(ErrorKind::Busy, "A download is running")},
      {"game running", "beta", [](Uninstall& t) { t.set_game_running(true); },
       app_error(ErrorKind::GameRunning, "The game is running")},
      {"game check fails", "beta", [](Uninstall& t) { t.processes->fail_lists(); },
       app_error_from_io(test::ScriptedProcessTable::kListError, "Cannot read the process list")},
  };
  for (const auto& c : cases) {
    install(default_base(), "beta");
    c.arrange(*this);
    EXPECT_EQ(uninstall_game(*app, c.env).error(), c.error) << c.name;
    EXPECT_TRUE(fs::exists(default_base() / "beta" / "game.exe")) << c.name;
    operation_flags().migration_in_progress = false;
    operation_flags().download_in_progress = false;
    set_game_running(false);
    processes->fail_lists(false);
  }
  EXPECT_TRUE(events("game-uninstalled").empty());
}

TEST_F(Uninstall, KeepsAFileInTheFolderPlaceAndRemovesALinkAsALink) {
  fs::create_directories(default_base());
  std::ofstream(default_base() / "stable") << "not a folder";
  const auto refused = uninstall_game(*app, "stable");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Io);
  EXPECT_TRUE(fs::is_regular_file(default_base() / "stable"));

  // A link to a folder outside the install base: the link goes, the folder it names stays whole.
  const fs::path outside = tmp.path() / "outside";
  install(tmp.path(), "outside");
  fs::create_directory_symlink(outside, default_base() / "beta");
  ASSERT_TRUE(uninstall_game(*app, "beta"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(default_base() / "beta")));
  EXPECT_TRUE(fs::exists(outside / "game.exe"));
}

}  // namespace
}  // namespace ql

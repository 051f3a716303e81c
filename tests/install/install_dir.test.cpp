// get_install_dir's record, get_install_info's versions, and uninstall_game.
#include "commands/utils/install_dir/install_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "install_fixture.hpp"
#include "lib/operation_flags.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

using InstallDir = test::InstallTest;

// dump() pins down both the key order and every value. The first check has no stored choice; the
// second has a stored folder and a move flagged as running.
TEST_F(InstallDir, GetInstallDirAnswersTheExactRecord) {
  // Nothing is stored yet, so the default base is the answer and is_default is true.
  install(default_base(), "beta");
  auto info = get_install_dir(*app);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->dump(), R"({"path":")" + default_base().string() +
                              R"(","is_default":true,"installed_envs":["beta"],"migrating":false,"warning":null})");

  const fs::path chosen = tmp.path() / "chosen" / "quillomarch";
  // The stored chosen folder replaces the default base, and both environments installed under it
  // are listed.
  store_install_dir(chosen.string());
  install(chosen, "stable");
  install(chosen, "beta");
  // The migrating flag comes from the process-wide operation_flags(), not from the app handle.
  operation_flags().migration_in_progress = true;
  info = get_install_dir(*app);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dump(),
            R"({"path":")" + chosen.string() +
                R"(","is_default":false,"installed_envs":["stable","beta"],"migrating":true,"warning":null})");
}

// is_default depends on whether a choice is stored, not on the path: storing the default folder's
// own path still counts as a choice and gives false.
TEST_F(InstallDir, StoredDefaultFolderIsStillAChoiceButARelativeOneIsNot) {
  store_install_dir(default_base().string());
  EXPECT_EQ((*get_install_dir(*app))["is_default"], false);
  // A relative stored path is not used: the answer falls back to the default base, with is_default
  // true.
  store_install_dir("relative/games");
  const auto info = get_install_dir(*app);
  EXPECT_EQ((*info)["is_default"], true);
  EXPECT_EQ((*info)["path"], default_base().string());
}

TEST_F(InstallDir, UnknownApplicationDataFolderIsAnIoError) {
  // The fixture's app data folder is replaced by an error text, and get_install_dir passes that
  // text on as an Io error.
  app->set_app_data_dir(std::unexpected(std::string("unknown path")));
  EXPECT_EQ(get_install_dir(*app).error(), app_error(ErrorKind::Io, "unknown path"));
}

// Each case rebuilds the stable folder from nothing, so no file from a previous case is left over.
TEST_F(InstallDir, InstallInfoReadsMetaTxtVersions) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nothing: no meta.txt
    // Whether game.exe is written. installed follows game.exe alone, while version comes from
    // meta.txt even when no game is present.
    bool game;
    std::string answer;
  };
  // The version is meta.txt's text with blanks stripped from both ends; in the second case the
  // expected answer also drops the trailing non-ASCII bytes. Empty, blank-only, non-UTF-8 or
  // missing content gives null.
  const std::vector<Case> cases = {
      {"version with CRLF", "1.2.3\r\n", true, R"({"installed":true,"version":"1.2.3"})"},
      {"blanks around", " \t2.0.0 \xC2\xA0", true, R"({"installed":true,"version":"2.0.0"})"},
      {"only white space", " \r\n\t", true, R"({"installed":true,"version":null})"},
      {"empty", "", true, R"({"installed":true,"version":null})"},
      {"not UTF-8", "1.0\xFF", true, R"({"installed":true,"version":null})"},
      {"missing", std::nullopt, true, R"({"installed":true,"version":null})"},
      {"extracting, no game yet", "0.0.0", false, R"({"installed":false,"version":"0.0.0"})"},
  };
  for (const auto& c : cases) {
    fs::remove_all(default_base());
    fs::create_directories(default_base() / "stable");
    if (c.game) std::ofstream(default_base() / "stable" / "game.exe") << "x";
    if (c.content) std::ofstream(default_base() / "stable" / "meta.txt", std::ios::binary) << *c.content;
    const auto info = get_install_info(*app, "stable");
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->dump(), c.answer) << c.name;
  }
  fs::remove(default_base() / "stable" / "meta.txt");
  // Left from the last case, game.exe is absent, so installed is false. A folder named meta.txt
  // gives a null version rather than an error.
  fs::create_directory(default_base() / "stable" / "meta.txt");  // a folder in the file's place
  EXPECT_EQ(get_install_info(*app, "stable")->dump(), R"({"installed":false,"version":null})");
}

TEST_F(InstallDir, InstallInfoRefusesUnknownEnvironments) {
  // Names are matched exactly: a different case, a leading blank, an empty name and an unknown
  // name all get the same error.
  for (const std::string env : {"Stable", " beta", "", "alpha"})
    EXPECT_EQ(get_install_info(*app, env).error(), app_error(ErrorKind::InvalidEnv, "Unknown environment")) << env;
}

TEST_F(InstallDir, UninstallRemovesOnlyThatEnvironment) {
  install(default_base(), "stable");
  install(default_base(), "beta");
  std::ofstream(default_base() / "stable" / ".gameopts") << "{}";
  // Records the stable tree, including its .gameopts, so removing beta can be shown to change
  // nothing else.
  const auto stable_before = test::tree_of(default_base() / "stable");
  ASSERT_TRUE(uninstall_game(*app, "beta"));
  EXPECT_FALSE(fs::exists(default_base() / "beta"));
  EXPECT_EQ(test::tree_of(default_base() / "stable"), stable_before);
  // One game-uninstalled event, carrying the environment name.
  EXPECT_EQ(events("game-uninstalled"), std::vector<nlohmann::json>{"beta"});
  EXPECT_EQ((*get_install_dir(*app))["installed_envs"], nlohmann::json::array({"stable"}));

  // Nothing there: still a success with its event.
  ASSERT_TRUE(uninstall_game(*app, "beta"));
  // Uninstalling a folder that is already gone still counts as success and emits the event again,
  // for two in all.
  EXPECT_EQ(events("game-uninstalled").size(), 2u);
}

TEST_F(InstallDir, UninstallRefusalsDeleteNothing) {
  struct Case {
    std::string name;
    std::string env;
    std::function<void(InstallDir&)> arrange;
    AppError error;
  };
  // The first case shows the name is checked before the move flag: with a move running, an unknown
  // name still gets InvalidEnv. A failure to list processes also refuses, as an Io error with the
  // listing's text.
  const std::vector<Case> cases = {
      {"unknown env while moving", "Beta", [](InstallDir&) { operation_flags().migration_in_progress = true; },
       app_error(ErrorKind::InvalidEnv, "Unknown environment")},
      {"moving", "beta", [](InstallDir&) { operation_flags().migration_in_progress = true; },
       app_error(ErrorKind::Busy, "The game is being moved")},
      {"downloading", "beta", [](InstallDir&) { operation_flags().download_in_progress = true; },
       app_error(ErrorKind::Busy, "A download is running")},
      {"game running", "beta", [](InstallDir& t) { t.set_game_running(true); },
       app_error(ErrorKind::GameRunning, "The game is running")},
      {"game check fails", "beta", [](InstallDir& t) { t.processes->fail_lists(); },
       app_error_from_io(std::string("cannot read the process list"))},
  };
  for (const auto& c : cases) {
    install(default_base(), "beta");
    c.arrange(*this);
    EXPECT_EQ(uninstall_game(*app, c.env).error(), c.error) << c.name;
    EXPECT_TRUE(fs::exists(default_base() / "beta" / "game.exe")) << c.name;
    // Every flag, the running state and the process-list failure are reset, so the next case meets
    // only its own condition.
    operation_flags().migration_in_progress = false;
    operation_flags().download_in_progress = false;
    set_game_running(false);
    processes->fail_lists(false);
  }
  // No refused case emitted an event.
  EXPECT_TRUE(events("game-uninstalled").empty());
}

TEST_F(InstallDir, UninstallKeepsAFileInTheFolderPlaceAndRemovesALinkAsALink) {
  fs::create_directories(default_base());
  // A plain file where the environment folder should be is refused as Io and left in place.
  std::ofstream(default_base() / "stable") << "not a folder";
  const auto refused = uninstall_game(*app, "stable");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Io);
  EXPECT_TRUE(fs::is_regular_file(default_base() / "stable"));

  // A link to a folder outside the install base: the link goes, the folder it names stays whole.
  const fs::path outside = tmp.path() / "outside";
  install(tmp.path(), "outside");
  // beta is a link to a folder installed outside the base.
  fs::create_directory_symlink(outside, default_base() / "beta");
  ASSERT_TRUE(uninstall_game(*app, "beta"));
  // symlink_status looks at the link itself, so this proves the link is gone, not merely that its
  // target is unreachable.
  EXPECT_FALSE(fs::exists(fs::symlink_status(default_base() / "beta")));
  EXPECT_TRUE(fs::exists(outside / "game.exe"));
}

}  // namespace
}  // namespace ql

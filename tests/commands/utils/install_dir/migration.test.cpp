// set_install_dir and the move of the install directory.
#include "commands/utils/install_dir/migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <string>

#include "commands/utils/install_dir/install_dir.hpp"
#include "lib/operation_flags.hpp"
#include "tests/commands/utils/install_fixture.hpp"
#include "tests/support/temporary_names.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

class Migration : public test::InstallTest {
 public:
  // The current base is a chosen folder holding both environments.
  void SetUp() override {
    InstallTest::SetUp();
    install(old_base(), "stable", "1.0.0", 300'000);
    install(old_base(), "beta", "1.1.0", 200'000);
    store_install_dir(old_base().string());
    stable_tree = test::tree_of(old_base() / "stable");
    beta_tree = test::tree_of(old_base() / "beta");
  }
  fs::path old_base() const { return tmp.path() / "old" / "quillomarch"; }
  fs::path new_base() const { return tmp.path() / "new" / "quillomarch"; }

  // Nothing moved: the environments, the setting and no trace in the new place.
  void expect_nothing_moved(const std::string& what) {
    EXPECT_EQ(test::tree_of(old_base() / "stable"), stable_tree) << what;
    EXPECT_EQ(test::tree_of(old_base() / "beta"), beta_tree) << what;
    EXPECT_EQ(stored_install_dir(), old_base().string()) << what;
    EXPECT_FALSE(operation_flags().migration_in_progress) << what;
  }

  std::vector<std::string> stable_tree;
  std::vector<std::string> beta_tree;
};

TEST_F(Migration, SameBaseOnlyStoresTheChoice) {
  const auto info = set_install_dir(*app, (tmp.path() / "old").string() + "/");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ((*info)["path"], old_base().string());
  EXPECT_EQ(stored_install_dir(), old_base().string());
  EXPECT_TRUE(events("migration-progress").empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "new"));
}

TEST_F(Migration, NothingInstalledCreatesAndStoresEvenInsideTheOldBase) {
  fs::remove_all(old_base() / "stable");
  fs::remove_all(old_base() / "beta");
  const fs::path inside = old_base() / "sub";
  const auto info = set_install_dir(*app, inside.string());
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(fs::is_directory(inside / "quillomarch"));
  EXPECT_EQ(stored_install_dir(), (inside / "quillomarch").string());
  EXPECT_TRUE(events("migration-progress").empty());
}

TEST_F(Migration, NothingInstalledRefusesAFolderItCannotWriteAndKeepsTheSetting) {
  fs::remove_all(old_base() / "stable");
  fs::remove_all(old_base() / "beta");
  // The probe's file name is taken by a folder: no file can be written under that name, whoever runs.
  fs::create_directories(new_base() / ".quillomarch_write_test");
  const auto got = set_install_dir(*app, new_base().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), app_error(ErrorKind::InvalidPath, "The folder is not writable"));
  EXPECT_EQ(stored_install_dir(), old_base().string());
  EXPECT_TRUE(fs::is_directory(new_base() / ".quillomarch_write_test"));
}

// Folders at every temporary name of the settings fail their write: the error says the settings, not
// the folder, were the trouble, and the setting keeps its old folder.
TEST_F(Migration, ASettingsWriteFailureCarriesItsOwnCode) {
  fs::remove_all(old_base() / "stable");
  fs::remove_all(old_base() / "beta");
  test::block_temporary_names(tmp.path() / "appdata" / "com.quillomarch.launcher" / "launcher_settings.json.tmp");
  for (const fs::path& target : {old_base(), new_base()}) {
    const auto got = set_install_dir(*app, target.string());
    ASSERT_FALSE(got) << target;
    EXPECT_EQ(got.error().kind, ErrorKind::Io) << target;
    EXPECT_EQ(got.error().code, std::optional<std::string>(kSettingsNotSaved)) << target << ": " << got.error().message;
    EXPECT_EQ(stored_install_dir(), old_base().string()) << target;
  }
  // A refused folder has no such code.
  fs::create_directories(new_base() / ".quillomarch_write_test");
  EXPECT_EQ(set_install_dir(*app, new_base().string()).error().code, std::nullopt);
}

TEST_F(Migration, NothingInstalledLeavesNoProbeFileBehind) {
  fs::remove_all(old_base() / "stable");
  fs::remove_all(old_base() / "beta");
  ASSERT_TRUE(set_install_dir(*app, new_base().string()));
  EXPECT_EQ(stored_install_dir(), new_base().string());
  EXPECT_TRUE(fs::is_empty(new_base()));
}

TEST_F(Migration, SameDeviceRenamesBothEnvironments) {
  const auto info = set_install_dir(*app, (tmp.path() / "new").string());
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->dump(),
            R"({"path":)" + nlohmann::json(new_base().string()).dump() +
                R"(,"is_default":false,"installed_envs":["stable","beta"],"migrating":false,"warning":null})");
  EXPECT_EQ(test::tree_of(new_base() / "stable"), stable_tree);
  EXPECT_EQ(test::tree_of(new_base() / "beta"), beta_tree);
  EXPECT_FALSE(fs::exists(old_base()));
  EXPECT_EQ(stored_install_dir(), new_base().string());
  const auto progress = events("migration-progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_FALSE(operation_flags().migration_in_progress);
}

// A folder typed through the current base: its text would run through that base, which the move
// removes. It is stored, moved to and answered in its normal form, and the game stays in view.
TEST_F(Migration, AFolderChosenThroughTheCurrentBaseIsStoredAndUsedNormalised) {
  const std::string odd =
      (old_base() / ".." / ".." / "new" / "." / "quillomarch" / ".." / "quillomarch").string() + "/";
  EXPECT_EQ(resolve_install_dir(*app, odd), new_base().string());
  const auto info = set_install_dir(*app, odd);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ((*info)["path"], new_base().string());
  EXPECT_EQ((*info)["installed_envs"], nlohmann::json::array({"stable", "beta"}));
  EXPECT_EQ(stored_install_dir(), new_base().string());
  EXPECT_FALSE(fs::exists(old_base())) << "the emptied old base is removed";
  EXPECT_EQ(test::tree_of(new_base() / "stable"), stable_tree);
  EXPECT_EQ((*get_install_dir(*app))["installed_envs"], nlohmann::json::array({"stable", "beta"}));
}

TEST_F(Migration, NullGoesBackToTheDefaultBase) {
  const auto info = set_install_dir(*app, std::nullopt);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ((*info)["is_default"], true);
  EXPECT_EQ((*info)["path"], default_base().string());
  EXPECT_EQ(stored_install_dir(), std::nullopt);
  EXPECT_EQ(test::tree_of(default_base() / "beta"), beta_tree);
}

// The copy path: /tmp and /dev/shm are two devices on most machines.
TEST_F(Migration, CrossDeviceCopiesThroughStagingKeepingLinksAndModes) {
  struct stat a {
  }, b{};
  if (::stat("/dev/shm", &b) != 0 || ::stat(tmp.path().string().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/dev/shm is not another device here";
  test::TempDir shm_holder;  // a name to reuse under /dev/shm
  const fs::path target_parent = fs::path("/dev/shm") / shm_holder.path().filename();
  fs::create_directories(target_parent);
  // Links inside the tree are copied as links, never followed; modes are kept.
  fs::create_directory_symlink("/etc", old_base() / "stable" / "link-to-etc");
  fs::create_symlink("game.exe", old_base() / "stable" / "alias.exe");
  fs::permissions(old_base() / "stable" / "game.exe", fs::perms(0755));
  // The environment folder itself keeps its mode and time, as the folders inside it do.
  fs::permissions(old_base() / "stable", fs::perms(0750));
  const auto folder_time = fs::last_write_time(old_base() / "stable") - std::chrono::hours(24 * 400);
  fs::last_write_time(old_base() / "stable", folder_time);
  const auto stable_with_links = test::tree_of(old_base() / "stable");

  const auto info = set_install_dir(*app, target_parent.string());
  ASSERT_TRUE(info) << info.error().message;
  const fs::path moved = target_parent / "quillomarch";
  EXPECT_EQ(test::tree_of(moved / "stable"), stable_with_links);
  EXPECT_EQ(test::tree_of(moved / "beta"), beta_tree);
  EXPECT_TRUE(fs::is_symlink(moved / "stable" / "link-to-etc"));
  EXPECT_EQ(fs::status(moved / "stable" / "game.exe").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(moved / "stable").permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(fs::last_write_time(moved / "stable"), folder_time);
  EXPECT_EQ(
      test::tree_of(moved),
      (std::vector<std::string>{"beta/", "beta/Saves/", "beta/Saves/data.bin", "beta/game.exe", "beta/meta.txt",
                                "stable/", "stable/Saves/", "stable/Saves/data.bin", "stable/alias.exe -> game.exe",
                                "stable/game.exe", "stable/link-to-etc -> /etc", "stable/meta.txt"}));
  EXPECT_FALSE(fs::exists(old_base()));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  const auto progress = events("migration-progress");
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  fs::remove_all(target_parent);
}

TEST_F(Migration, RefusalsMoveNothing) {
  struct Case {
    std::string name;
    std::function<std::string(Migration&)> arrange;  // gives the chosen folder
    AppError error;
  };
  const std::vector<Case> cases = {
      {"new base inside the current one", [](Migration& t) { return (t.old_base() / "inner").string(); },
       app_error(ErrorKind::InvalidPath, "The new folder overlaps the current one")},
      {"overlap through a symbolic link",
       [](Migration& t) {
         fs::create_directory_symlink(t.old_base(), t.tmp.path() / "alias");
         return (t.tmp.path() / "alias" / "deeper").string();
       },
       app_error(ErrorKind::InvalidPath, "The new folder overlaps the current one")},
      {"destination holds files",
       [](Migration& t) {
         fs::create_directories(t.new_base() / "beta");
         std::ofstream(t.new_base() / "beta" / "old.txt") << "x";
         return t.new_base().string();
       },
       app_error(ErrorKind::DestinationNotEmpty, "The destination already contains files")},
      {"a file named like an environment",
       [](Migration& t) {
         fs::create_directories(t.new_base());
         std::ofstream(t.new_base() / "stable") << "x";
         return t.new_base().string();
       },
       app_error(ErrorKind::DestinationNotEmpty, "The destination already contains files")},
      {"not writable (the probe's name is taken by a folder)",
       [](Migration& t) {
         fs::create_directories(t.new_base() / ".quillomarch_write_test");
         return t.new_base().string();
       },
       app_error(ErrorKind::InvalidPath, "The folder is not writable")},
      {"relative", [](Migration&) { return std::string("games"); },
       app_error(ErrorKind::InvalidPath, "The folder must be an absolute path")},
  };
  for (const auto& c : cases) {
    const std::string chosen = c.arrange(*this);
    const auto got = set_install_dir(*app, chosen);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    expect_nothing_moved(c.name);
    EXPECT_TRUE(events("migration-progress").empty()) << c.name;
    fs::remove_all(tmp.path() / "new");
    fs::remove(tmp.path() / "alias");
  }
}

#ifdef _WIN32
// Names that differ only in letter case are one folder here.
TEST_F(Migration, ANewBaseInsideTheCurrentOneInOtherLetterCaseIsAnOverlap) {
  std::string upper = old_base().string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto got = set_install_dir(*app, upper + "\\inner");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), app_error(ErrorKind::InvalidPath, "The new folder overlaps the current one"));
  expect_nothing_moved("other letter case");
}
#endif

TEST_F(Migration, ACurrentBaseInsideTheNewOneIsAnOverlap) {
  // The current base lies inside the folder the player picks: old/quillomarch/inner/quillomarch.
  const fs::path inner = old_base() / "inner" / "quillomarch";
  fs::create_directories(inner);
  fs::rename(old_base() / "stable", inner / "stable");
  fs::rename(old_base() / "beta", inner / "beta");
  store_install_dir(inner.string());
  const auto got = set_install_dir(*app, old_base().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), app_error(ErrorKind::InvalidPath, "The new folder overlaps the current one"));
  EXPECT_EQ(test::tree_of(inner / "stable"), stable_tree);
  EXPECT_EQ(stored_install_dir(), inner.string());
  EXPECT_FALSE(operation_flags().migration_in_progress);
}

TEST_F(Migration, AnEmptyDestinationFolderIsReplaced) {
  fs::create_directories(new_base() / "stable");
  ASSERT_TRUE(set_install_dir(*app, new_base().string()));
  EXPECT_EQ(test::tree_of(new_base() / "stable"), stable_tree);
}

TEST_F(Migration, BusyRefusalsComeInOrderAndLeaveTheFlags) {
  operation_flags().download_in_progress = true;
  set_game_running(true);
  EXPECT_EQ(set_install_dir(*app, new_base().string()).error(), app_error(ErrorKind::Busy, "A download is running"));
  operation_flags().download_in_progress = false;
  EXPECT_EQ(set_install_dir(*app, new_base().string()).error(),
            app_error(ErrorKind::GameRunning, "The game is running"));
  set_game_running(false);
  operation_flags().migration_in_progress = true;
  EXPECT_EQ(set_install_dir(*app, new_base().string()).error(),
            app_error(ErrorKind::Busy, "A migration is already running"));
  EXPECT_TRUE(operation_flags().migration_in_progress);  // the running move keeps it
  operation_flags().migration_in_progress = false;
  expect_nothing_moved("busy");
}

// The second environment fails to be placed: the first goes back where it was.
TEST_F(Migration, RollbackAfterAFailedSecondFolder) {
  // Every copied file reports, so the last byte copied is reported before the staging rename fails.
  app->timings_mut().migration_progress_interval = std::chrono::milliseconds(0);
  MigrationHooks hooks;
  hooks.rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "beta" || from.filename() == ".beta.migrating")
      return std::make_error_code(std::errc::io_error);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  const auto got = migrate_install_dir(*app, old_base(), new_base(), new_base().string(), hooks);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Io);
  expect_nothing_moved("rollback");
  EXPECT_FALSE(fs::exists(new_base()));
  EXPECT_NE(events("migration-progress").back(), 100);
}

TEST_F(Migration, ARollbackThatCannotPutAFolderBackSaysWhereItIs) {
  MigrationHooks hooks;
  hooks.rename = [this](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "beta" || from.filename() == ".beta.migrating")
      return std::make_error_code(std::errc::io_error);
    if (from == new_base() / "stable") return std::make_error_code(std::errc::permission_denied);  // no way back
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  const auto got = migrate_install_dir(*app, old_base(), new_base(), new_base().string(), hooks);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find((new_base() / "stable").string()), std::string::npos) << got.error().message;
  EXPECT_EQ(test::tree_of(new_base() / "stable"), stable_tree);  // left whole where the message says
  EXPECT_EQ(stored_install_dir(), old_base().string());
}

// The environments' renames refused, as across devices: they are copied through staging.
MigrationHooks copying_hooks() {
  MigrationHooks hooks;
  hooks.rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "stable" || from.filename() == "beta")
      return std::make_error_code(std::errc::cross_device_link);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  return hooks;
}

// Both are copied through staging, verified, and their sources go.
TEST_F(Migration, CopiedEnvironmentsLeaveNoStagingAndNoSource) {
  const auto got = migrate_install_dir(*app, old_base(), new_base(), new_base().string(), copying_hooks());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_EQ(test::tree_of(new_base() / "stable"), stable_tree);
  EXPECT_EQ(test::tree_of(new_base() / "beta"), beta_tree);
  EXPECT_FALSE(fs::exists(old_base() / "stable"));
  EXPECT_FALSE(fs::exists(new_base() / ".stable.migrating"));
  EXPECT_EQ(stored_install_dir(), new_base().string());
}

// Saves can run deeper than the old 260-character path limit: the copy and the removal of its source
// reach the bottom.
TEST_F(Migration, AFolderFarDeeperThanTheOldPathLimitIsCopiedAndItsSourceGoes) {
  fs::path relative = "Saves";
  for (int i = 0; i < 8; ++i) relative /= std::string(40, 'd');
  fs::create_directories(old_base() / "stable" / relative);
  std::ofstream(old_base() / "stable" / relative / "slot1.sav") << "x";
  ASSERT_GT((old_base() / "stable" / relative).native().size(), 330u);
  const auto got = migrate_install_dir(*app, old_base(), new_base(), new_base().string(), copying_hooks());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, std::nullopt);  // no source left behind
  EXPECT_TRUE(fs::exists(new_base() / "stable" / relative / "slot1.sav"));
  EXPECT_FALSE(fs::exists(old_base() / "stable"));
}

// A chain of folders far deeper than a walk holds open is measured, copied, verified and removed:
// each folder let go on the way down is reached again on the way up, Win32's side included. The fault
// itself (a walk by recursion, a folder open per level) needs the depth and the limits of the deep_tree
// suite, which runs on Linux: at this depth the old walk did as well, under Wine too.
TEST_F(Migration, ADeepChainOfFoldersIsCopiedAndItsSourceGoes) {
  test::make_deep_tree(old_base() / "stable" / "Saves", test::kDeepTree);
  const auto got = migrate_install_dir(*app, old_base(), new_base(), new_base().string(), copying_hooks());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, std::nullopt);  // no source left behind
  EXPECT_TRUE(test::holds_deep_tree(new_base() / "stable" / "Saves", test::kDeepTree));
  EXPECT_EQ(fs::file_size(new_base() / "stable" / "Saves" / "data.bin"), 300'000u);
  EXPECT_FALSE(fs::exists(old_base() / "stable"));
}

TEST(MigrationMeasure, PercentTableAndMeasureAgreesWithTheCopy) {
  struct Case {
    std::uint64_t done, total;
    int percent;
  };
  for (const auto& c : std::vector<Case>{
           {0, 0, 0}, {5, 0, 0}, {0, 10, 0}, {999, 1000, 99}, {1000, 1000, 100}, {1500, 1000, 100}, {1, 3, 33}})
    EXPECT_EQ(migration_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;

  test::TempDir tmp;
  fs::create_directories(tmp / "src" / "a");
  std::ofstream(tmp / "src" / "a" / "f") << "12345";
  fs::create_symlink("a/f", tmp / "src" / "l");
  fs::create_symlink("/nonexistent/target", tmp / "src" / "dangling");
  const TreeMeasure m = measure_tree(tmp / "src");
  EXPECT_EQ(m, (TreeMeasure{3, 5 + 3 + 19}));
  MigrationProgress progress;
  ASSERT_TRUE(copy_tree_with_progress(tmp / "src", tmp / "dst", progress));
  EXPECT_EQ(measure_tree(tmp / "dst"), m);
  EXPECT_EQ(progress.done, m.bytes);
  EXPECT_EQ(measure_tree(tmp / "missing"), TreeMeasure{});
}

TEST(MigrationPaths, SamePathTextIgnoresOnlySpelling) {
  EXPECT_TRUE(same_path_text("/a/b", "/a//b/"));
  EXPECT_TRUE(same_path_text("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path_text("/a/B", "/a/b"));
  EXPECT_FALSE(same_path_text("/a/b/..", "/a"));
  EXPECT_FALSE(same_path_text("a/b", "/a/b"));
}

}  // namespace
}  // namespace ql

#include "commands/utils/controls/input_file.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "commands/utils/controls/session.hpp"
#include "commands/utils/controls/tables.hpp"
#include "lib/settings_store.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/temporary_names.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;
using namespace std::chrono_literals;

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<std::string> get(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default map with A bound to east, as the launcher writes it.
constexpr std::string_view kEastOnA =
    R"({"A":[2,40,36,96,-2],"B":[23,38,37,128],"DOWN":[88,18,99,88,-14],"LEFT":[87,0,101,87,-15],)"
    R"("RIGHT":[86,3,103,86,-16],"UP":[89,22,105,89,-13],"X":[21,113,100,21,-3],"Y":[1,98,132,1,-4]})";

struct PadCase {
  std::string name;
  std::optional<std::string> text;
  Map gamepad;
  std::optional<std::string> expected;
};

TEST(PadBindingsRewrite, WritesButtonsTheGameReads) {
  const std::string sorted_default =
      R"("B":[23,38,37,128,-2],"DOWN":[88,18,99,88,-14],"LEFT":[87,0,101,87,-15],"RIGHT":[86,3,103,86,-16],)"
      R"("UP":[89,22,105,89,-13],"X":[21,113,100,21,-3],"Y":[1,98,132,1,-4]})";
  const std::vector<PadCase> cases = {
      {"no pad binding writes nothing", std::nullopt, {}, std::nullopt},
      {"no file, A on east", std::nullopt, {{"A", "east"}}, std::string(kEastOnA)},
      {"a file that is not an object is replaced by the default", "[1]", {{"A", "east"}}, std::string(kEastOnA)},
      {"a trigger keeps only the keyboard codes",
       std::nullopt,
       {{"A", "lt"}},
       R"({"A":[2,40,36,96],)" + sorted_default},
      {"an unknown button likewise", std::nullopt, {{"A", "paddle"}}, R"({"A":[2,40,36,96],)" + sorted_default},
      {"other members are kept, in byte order",
       R"({"volume":3,"UP":[1],"A":[5,-1,"x"]})",
       {{"A", "south"}},
       R"({"A":[5,-1],"UP":[1],"volume":3})"},
      {"the button leaves the other actions",
       R"({"A":[0],"B":[1,-3,2.5],"UP":"none"})",
       {{"A", "west"}},
       R"({"A":[0,-3],"B":[1],"UP":[]})"},
      {"actions other than A, B, X and Y are skipped", R"({"UP":[1,-1]})", {{"UP", "south"}}, R"({"UP":[1,-1]})"},
      {"two bindings in byte order",
       R"({"A":[0,-1],"B":[1,-2]})",
       {{"B", "south"}, {"A", "east"}},
       R"({"A":[0,-2],"B":[1,-1]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_pad_bindings(c.text, c.gamepad), c.expected) << c.name;
}

TEST(InputBackupRecord, ReadsObjectsAndArraysAndRefusesTheRest) {
  EXPECT_EQ(input_backup_json({std::nullopt, "w"}), R"({"original":null,"written":"w"})");
  EXPECT_EQ(input_backup_json({"o\"", "w"}), R"({"original":"o\"","written":"w"})");
  const std::vector<std::pair<std::string, std::optional<InputBackup>>> cases = {
      {R"({"original":"o","written":"w"})", InputBackup{"o", "w"}},
      {R"({"written":"w","extra":[1]})", InputBackup{std::nullopt, "w"}},
      {R"(["o","w"])", InputBackup{"o", "w"}},
      {R"([null,"w"])", InputBackup{std::nullopt, "w"}},
      {R"({"original":"o"})", std::nullopt},
      {R"(["o"])", std::nullopt},
      {R"({"written":5})", std::nullopt},
      {R"({"written":"a","written":"b"})", std::nullopt},
      {R"("w")", std::nullopt},
      {"not json", std::nullopt},
      {std::string(300, '[') + std::string(300, ']'), std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_input_backup(text), expected) << text;
}

struct RestoreCase {
  std::string name;
  std::string backup;
  std::optional<std::string> current;  // none: no input file
  std::optional<std::string> after;    // none: no input file afterwards
};

TEST(InputBackupRestore, PutsTheFileBackForEachState) {
  const std::string w = R"({"A":[2,40,-2]})";
  const auto backup = [&](std::optional<std::string> original) { return input_backup_json({original, w}); };
  const std::vector<RestoreCase> cases = {
      {"untouched, there was no file", backup(std::nullopt), w, std::nullopt},
      {"untouched, there was a file", backup(R"({"A":[2,40,-1]})"), w, R"({"A":[2,40,-1]})"},
      {"gone, there was no file", backup(std::nullopt), std::nullopt, std::nullopt},
      {"gone, there was a file", backup("orig"), std::nullopt, "orig"},
      {"changed by the game", backup(R"({"A":[2,40,-1],"B":[1,-2]})"), R"({"A":[5,-7],"volume":1})",
       R"({"A":[5,-1],"B":[-2],"volume":1})"},
      {"changed, there was no file: the default's pad codes", backup(std::nullopt), R"({"A":[7]})",
       R"({"A":[7,-1],"B":[-2],"DOWN":[-14],"LEFT":[-15],"RIGHT":[-16],"UP":[-13],"X":[-3],"Y":[-4]})"},
      {"not an object now", backup("orig text"), "[1,2]", "orig text"},
      {"not an object now, there was no file", backup(std::nullopt), "oops", std::string(kDefaultInputMap)},
      {"not UTF-8 now", backup("orig"), "{\"A\":\"\xFF\"}", "orig"},
      {"an array backup", R"(["orig",)" + nlohmann::json(w).dump() + "]", w, "orig"},
      {"an unusable backup leaves the file", R"({"original":"orig"})", "game's", "game's"},
      {"a backup that is not JSON leaves the file", "{", "game's", "game's"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    put(dir / kInputBackupPath.data(), c.backup);
    if (c.current) put(dir / "Saves/input.json", *c.current);
    EXPECT_TRUE(restore_input_backup(dir.path())) << c.name;
    EXPECT_EQ(get(dir / "Saves/input.json"), c.after) << c.name;
    EXPECT_FALSE(fs::exists(dir / kInputBackupPath.data())) << c.name;
    EXPECT_FALSE(fs::exists(dir / "Saves/input.tmp")) << c.name;
  }
}

TEST(InputBackupRestore, KeepsTheBackupWhenItCannotBeReadOrTheWriteFails) {
  {
    test::TempDir dir;
    fs::create_directories(dir / kInputBackupPath.data());  // reading it fails with an I/O error
    put(dir / "Saves/input.json", "game's");
    EXPECT_FALSE(restore_input_backup(dir.path()));
    EXPECT_TRUE(fs::is_directory(dir / kInputBackupPath.data()));
    EXPECT_EQ(get(dir / "Saves/input.json"), "game's");
  }
  {
    test::TempDir dir;
    const std::string backup = input_backup_json({"orig", "w"});
    put(dir / kInputBackupPath.data(), backup);
    put(dir / "Saves/input.json", "w");
    test::block_temporary_names(dir / "Saves/input.tmp");  // the temporary file cannot be written
    EXPECT_FALSE(restore_input_backup(dir.path()));
    EXPECT_EQ(get(dir / kInputBackupPath.data()), backup);
    EXPECT_EQ(get(dir / "Saves/input.json"), "w");
  }
  {
    test::TempDir dir;
    EXPECT_TRUE(restore_input_backup(dir.path()));  // nothing to restore
    EXPECT_FALSE(fs::exists(dir / "Saves"));
  }
}

TEST(InputFileWrite, CreatesFoldersAndReplacesThroughTheTemporaryFile) {
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "a/b/input.json", "one"));
  ASSERT_TRUE(write_file_atomic(dir / "a/b/input.json", "two"));
  EXPECT_EQ(get(dir / "a/b/input.json"), "two");
  EXPECT_FALSE(fs::exists(dir / "a/b/input.tmp"));
  test::block_temporary_names(dir / "a/b/input.json.tmp");
  EXPECT_FALSE(write_file_atomic(dir / "a/b/input.json.launcher-backup", "x"));
  EXPECT_FALSE(fs::exists(dir / "a/b/input.json.launcher-backup"));
}

class InputFileLifecycle : public ::testing::Test {
 protected:
  InputFileLifecycle() {
    app_.env_vars().set("APPDATA", (dir_ / "appdata").string());
    app_.set_app_data_dir(dir_ / "data");
  }
  ~InputFileLifecycle() override {
    restore_input_file();
    EXPECT_TRUE(controls_sessions().wait_for_threads(10s));
  }
  void bind(Map gamepad, Map keyboard = {}) {
    ASSERT_TRUE(update_settings(
        [&](LauncherSettings& s) {
          s.controls.gamepad = gamepad;
          s.controls.keyboard = keyboard;
        },
        app_.env()));
  }
  fs::path env(const std::string& name) const { return dir_.path() / "data/games" / name; }
  fs::path input(const std::string& name) const { return env(name) / "Saves/input.json"; }
  fs::path backup(const std::string& name) const { return env(name) / kInputBackupPath.data(); }

  test::TempDir dir_;
  test::FakeApp app_;
};

TEST_F(InputFileLifecycle, PrepareThenRestoreLeavesNoTrace) {
  bind({{"A", "east"}});
  prepare_input_file(app_, "stable");
  EXPECT_EQ(get(input("stable")), std::string(kEastOnA));
  EXPECT_EQ(get(backup("stable")), input_backup_json({std::nullopt, std::string(kEastOnA)}));
  EXPECT_FALSE(controls_sessions().in_force());  // east is read by the game from its file

  // A second launch, of either environment, changes no file while the first is not restored.
  put(input("beta"), R"({"A":[1]})");
  prepare_input_file(app_, "beta");
  prepare_input_file(app_, "stable");
  EXPECT_EQ(get(input("beta")), R"({"A":[1]})");
  EXPECT_FALSE(fs::exists(backup("beta")));

  restore_input_file();
  EXPECT_FALSE(fs::exists(input("stable")));
  EXPECT_FALSE(fs::exists(backup("stable")));
  restore_input_file();  // once only
  EXPECT_FALSE(fs::exists(input("stable")));
}

TEST_F(InputFileLifecycle, ALeftoverBackupIsRestoredBeforePreparing) {
  bind({{"A", "east"}});
  put(input("stable"), "W");
  put(backup("stable"), input_backup_json({R"({"A":[1]})", "W"}));
  prepare_input_file(app_, "stable");
  EXPECT_EQ(get(input("stable")), R"({"A":[1,-2]})");
  EXPECT_EQ(get(backup("stable")), input_backup_json({R"({"A":[1]})", R"({"A":[1,-2]})"}));
  restore_input_file();
  EXPECT_EQ(get(input("stable")), R"({"A":[1]})");
}

TEST_F(InputFileLifecycle, KeyboardBindingsWriteNothingButStartTheSession) {
  bind({}, {{"A", "Space"}});
  put(input("stable"), R"({"A":[2,40]})");
  prepare_input_file(app_, "stable");
  EXPECT_EQ(get(input("stable")), R"({"A":[2,40]})");
  EXPECT_FALSE(fs::exists(backup("stable")));
  EXPECT_TRUE(controls_sessions().in_force());
  restore_input_file();
  EXPECT_FALSE(controls_sessions().in_force());
}

TEST_F(InputFileLifecycle, AnUnknownEnvironmentDoesNothingAtAll) {
  bind({{"A", "east"}}, {{"A", "Space"}});
  prepare_input_file(app_, "alpha");
  EXPECT_FALSE(controls_sessions().in_force());
  EXPECT_FALSE(fs::exists(dir_ / "data/games"));
}

TEST_F(InputFileLifecycle, AFileThatCannotBeReadIsNotPrepared) {
  bind({{"A", "east"}}, {{"A", "Space"}});
  const std::string not_utf8 = "{\"A\":[1],\"n\":\"\xC3\x28\"}";
  put(input("stable"), not_utf8);
  fs::create_directories(input("beta"));  // exists, but reading it fails
  testing::internal::CaptureStderr();
  const auto prepared = prepare_input_file(app_, "stable");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "controls: input.json not prepared: input.json is not UTF-8 text\n");
  EXPECT_EQ(get(input("stable")), not_utf8);
  EXPECT_FALSE(fs::exists(backup("stable")));
  // The pad binding cannot reach the game: the launch fails with this, and no session serves a game.
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), app_error(ErrorKind::Io,
                                        "The controller bindings could not be written into the "
                                        "game's input file: input.json is not UTF-8 text"));
  EXPECT_FALSE(controls_sessions().in_force());
  restore_input_file();
  EXPECT_EQ(get(input("stable")), not_utf8);

  testing::internal::CaptureStderr();
  prepare_input_file(app_, "beta");
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("controls: input.json not prepared: "));
  EXPECT_TRUE(fs::is_directory(input("beta")));
  EXPECT_FALSE(fs::exists(backup("beta")));
}

TEST_F(InputFileLifecycle, AFailedFileWriteTakesTheFreshBackupAway) {
  bind({{"A", "east"}});
  put(input("stable"), R"({"A":[3]})");
  test::block_temporary_names(env("stable") / "Saves/input.tmp");
  testing::internal::CaptureStderr();
  prepare_input_file(app_, "stable");
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("controls: input.json not prepared: "));
  EXPECT_EQ(get(input("stable")), R"({"A":[3]})");
  EXPECT_FALSE(fs::exists(backup("stable")));
  // Nothing awaits a restore: a later launch prepares afresh.
  test::unblock_temporary_names(env("stable") / "Saves/input.tmp");
  prepare_input_file(app_, "stable");
  EXPECT_EQ(get(input("stable")), R"({"A":[3,-2]})");
}

TEST_F(InputFileLifecycle, AFailedBackupWriteLeavesTheFile) {
  bind({{"A", "east"}});
  put(input("stable"), R"({"A":[3]})");
  test::block_temporary_names(env("stable") / "Saves/input.json.tmp");
  testing::internal::CaptureStderr();
  prepare_input_file(app_, "stable");
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("controls: input.json not prepared: "));
  EXPECT_EQ(get(input("stable")), R"({"A":[3]})");
  EXPECT_FALSE(fs::exists(backup("stable")));
}

TEST_F(InputFileLifecycle, AnUnreadableBackupIsKeptAndLogged) {
  bind({{"A", "east"}});
  put(input("stable"), R"({"A":[3]})");
  fs::create_directories(backup("stable"));
  testing::internal::CaptureStderr();
  prepare_input_file(app_, "stable");
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("controls: input.json not prepared: "));
  EXPECT_TRUE(fs::is_directory(backup("stable")));
  EXPECT_EQ(get(input("stable")), R"({"A":[3]})");

  testing::internal::CaptureStderr();
  restore_all_envs_input(app_);
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("controls: restore of stable failed: "));
  EXPECT_TRUE(fs::is_directory(backup("stable")));
}

TEST_F(InputFileLifecycle, StartUpRestoreSkipsTheFolderThisProcessPrepared) {
  bind({{"A", "east"}});
  put(input("beta"), "W");
  put(backup("beta"), input_backup_json({"old", "W"}));
  prepare_input_file(app_, "stable");
  restore_all_envs_input(app_);
  EXPECT_EQ(get(input("stable")), std::string(kEastOnA));  // the fresh preparation stays
  EXPECT_TRUE(fs::exists(backup("stable")));
  EXPECT_EQ(get(input("beta")), "old");  // the leftover is put back
  EXPECT_FALSE(fs::exists(backup("beta")));
  restore_input_file();
  EXPECT_FALSE(fs::exists(input("stable")));
}

}  // namespace
}  // namespace ql

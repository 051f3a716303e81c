// launch, stop_game and open_game_folder through the dispatcher, and a real run of the demo game.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "commands/utils/controls/input_file.hpp"
#include "commands/utils/gpu/gpu.hpp"
#include "commands/utils/install_dir/install_lock.hpp"
#include "commands/utils/launch/launch.hpp"
#include "commands/utils/launch/watcher.hpp"
#include "lib/dispatch.hpp"
#include "lib/file_io.hpp"
#include "lib/operation_flags.hpp"
#include "lib/settings_store.hpp"
#include "lib/task_runtime.hpp"
#include "platform/game_capabilities.hpp"
#include "platform/linux/mesa_gpu_preference.hpp"
#include "platform/spawner.hpp"
#include "platform/thread_count.hpp"
#include "tests/commands/utils/launch/watcher_support.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/rendezvous.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Snapshot = test::ScriptedProcessTable::Snapshot;

std::optional<std::string> read(const fs::path& path) {
  auto text = read_file_if_exists(path);
  if (!text || !*text) return std::nullopt;
  return **text;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Members are public: the case tables' set-up lambdas reach them.
class LaunchTest : public ::testing::Test {
 public:
  LaunchTest() {
    app->env_vars().set("APPDATA", (dir / "appdata").string());
    app->set_app_data_dir(dir / "data");
    app->timings_mut().watcher_poll_interval = Millis(1);
    app->timings_mut().watcher_start_window = Millis(5);
    app->capabilities().processes = table;
    app->capabilities().spawner = spawner;
    app->capabilities().gpu_preference = platform::make_gpu_preference();
  }
  ~LaunchTest() override {
    operation_flags().migration_in_progress.store(false);
    operation_flags().launcher_update_in_progress.store(false);
    EXPECT_TRUE(test::wait_for_watchers()) << "a watcher outlived its test";
  }

  test::PageReply call(const std::string& name, json args = json::object()) {
    test::ReplySlot slot;
    Request request = test::make_request(name, std::move(args), slot, app);
    EXPECT_TRUE(invoke_handler(request)) << name;
    return slot.wait().value_or(test::PageReply{false, "no answer"});
  }
  fs::path env_dir(const std::string& env) const { return dir / "data" / "games" / env; }
  void install(const std::string& env) { write(env_dir(env) / "game.exe", "not a PE file"); }
  std::size_t exits() const {
    std::size_t count = 0;
    for (const auto& event : app->events()) count += event.name == "game-exited";
    return count;
  }

  test::TempDir dir;
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  std::shared_ptr<test::ScriptedProcessTable> table = std::make_shared<test::ScriptedProcessTable>();
  std::shared_ptr<test::RecordingSpawner> spawner = std::make_shared<test::RecordingSpawner>();
  // The install lock as a second launcher process would hold it.
  std::unique_ptr<FolderLock> other_launcher;
  // The input file as the spawner saw it when a game started.
  std::optional<std::string> input_at_start;
};

struct StepCase {
  const char* name;
  std::function<void(LaunchTest&)> setup;
  json args;
  std::string kind;
  std::string message;
  std::optional<std::string> code;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class LaunchStepOrder : public LaunchTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(LaunchStepOrder, TheFirstFailingStepAnswersAndNothingStarts) {
  const auto& c = GetParam();
  if (c.setup) c.setup(*this);
  const auto reply = call("launch", c.args);
  ASSERT_FALSE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["kind"], c.kind);
  EXPECT_EQ(reply.value["message"], c.message);
  EXPECT_EQ(reply.value.contains("code") ? std::optional(reply.value["code"].get<std::string>()) : std::nullopt,
            c.code);
  if (c.kind != "io") {
    EXPECT_TRUE(spawner->requests().empty());
  }
  EXPECT_TRUE(test::wait_for_watchers());
  EXPECT_EQ(exits(), 0u) << "no watcher may start for a refused launch";
}

const auto installed = [](LaunchTest& t) { t.install("stable"); };

INSTANTIATE_TEST_SUITE_P(
    Steps, LaunchStepOrder,
    ::testing::Values(
        StepCase{"busy_before_the_environment_is_looked_at",
                 [](LaunchTest&) { operation_flags().migration_in_progress.store(true); },
                 {{"env", "nightly"}},
                 "busy",
                 "The game is being moved",
                 {}},
        StepCase{"launcher_update_before_the_environment_is_looked_at",
                 [](LaunchTest&) { operation_flags().launcher_update_in_progress.store(true); },
                 {{"env", "nightly"}},
                 "busy",
                 "The launcher is being updated",
                 {}},
        StepCase{"another_launcher_holds_the_install_lock",
                 [](LaunchTest& t) {
                   t.install("stable");
                   t.app->timings_mut().install_lock_wait = Millis(50);
                   auto held = lock_install_folders(*t.app);
                   ASSERT_TRUE(held);
                   t.other_launcher = std::make_unique<FolderLock>(std::move(*held));
                 },
                 {{"env", "stable"}},
                 "busy",
                 "Another launcher is installing or moving the game",
                 {}},
        StepCase{"unknown_environment", installed, {{"env", "Stable"}}, "invalid_env", "Unknown environment", {}},
        StepCase{"relative_install_base",
                 [](LaunchTest& t) { t.app->set_app_data_dir(fs::path("relative/data")); },
                 {{"env", "stable"}},
                 "invalid_path",
                 "The folder must be an absolute path",
                 {}},
        StepCase{"game_exe_missing", nullptr, {{"env", "stable"}}, "not_installed", "game.exe not found", {}},
        StepCase{"game_exe_is_a_folder",
                 [](LaunchTest& t) { fs::create_directories(t.env_dir("beta") / "game.exe"); },
                 {{"env", "beta"}},
                 "not_installed",
                 "game.exe not found",
                 {}},
        StepCase{"extraction_did_not_finish",
                 [](LaunchTest& t) {
                   t.install("stable");
                   write(t.env_dir("stable") / "meta.txt", "0.0.0\r\n");
                 },
                 {{"env", "stable"}},
                 "not_installed",
                 "The installation is incomplete",
                 {}},
        StepCase{"runtime_missing",
                 [](LaunchTest& t) {
                   t.install("stable");
                   t.app->env_vars().set("QUILLOMARCH_SIMULATE_MISSING_VCRUNTIME", "X64");
                 },
                 {{"env", "stable"}},
                 "missing_runtime",
                 "VCRUNTIME140.dll is missing (simulated)",
                 "VCRUNTIME_MISSING_X64"},
        StepCase{"game_already_running",
                 [](LaunchTest& t) {
                   t.install("stable");
                   t.table->set_script({Snapshot{{12, "RUBYW.EXE"}}});
                 },
                 {{"env", "stable"}, {"allowMultiple", nullptr}},
                 "game_running",
                 "The game is already running",
                 {}},
        StepCase{"process_list_unreadable",
                 [](LaunchTest& t) {
                   t.install("stable");
                   t.table->fail_lists();
                 },
                 {{"env", "stable"}},
                 "io",
                 "Cannot read the process list: Permission denied (os error 13)",
                 {}},
        StepCase{"spawn_failure",
                 [](LaunchTest& t) {
                   t.install("stable");
                   t.spawner->error = std::make_error_code(std::errc::executable_format_error);
                 },
                 {{"env", "stable"}},
                 "io",
                 "Failed to launch game: Exec format error (os error 8)",
                 {}}),
    ql::test::case_name);

TEST_F(LaunchTest, StartsGameExeInItsFolderWithTheGpuPreferenceAndWatchesIt) {
  install("beta");
  ASSERT_TRUE(save_gpu_dedicated_setting(true, app->env()).has_value());
  const auto reply = call("launch", {{"env", "beta"}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_TRUE(reply.value.is_null());

  const auto requests = spawner->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].program, env_dir("beta") / "game.exe");
  EXPECT_EQ(requests[0].working_dir, env_dir("beta"));
  EXPECT_EQ(requests[0].extra_env, (std::vector<platform::EnvVar>{{"DRI_PRIME", "1"}}));
  EXPECT_EQ(last_launched_env(), "beta");
  // The game never shows up as rubyw.exe: the start window ends the watch with one event.
  ASSERT_TRUE(test::wait_for_watchers());
  EXPECT_EQ(exits(), 1u);

  ASSERT_TRUE(save_gpu_dedicated_setting(false, app->env()).has_value());
  ASSERT_TRUE(call("launch", {{"env", "beta"}}).ok);
  EXPECT_TRUE(spawner->requests().back().extra_env.empty());
}

// Start-up puts the offload switch into the launcher's own environment when the preference is on and
// the player set none; turned off later, the game must not inherit it from the launcher.
TEST_F(LaunchTest, ThePreferenceTurnedOffAfterStartUpTakesTheLaunchersSwitchAway) {
  install("stable");
  struct Row {
    const char* name;
    std::optional<std::string> inherited;  // DRI_PRIME as the launcher's parent gave it
    bool at_startup;
    bool at_launch;
    std::vector<platform::EnvVar> expected;
  };
  const Row rows[] = {
      {"set_by_the_launcher_then_off", std::nullopt, true, false, {{"DRI_PRIME", std::nullopt}}},
      {"set_by_the_launcher_still_on", std::nullopt, true, true, {{"DRI_PRIME", "1"}}},
      {"never_on", std::nullopt, false, false, {}},
      {"on_only_after_start_up", std::nullopt, false, true, {{"DRI_PRIME", "1"}}},
      {"the_players_own_value_stays", "pci-0000_03_00_0", true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MapEnv launcher_env;
    if (row.inherited) launcher_env.set("DRI_PRIME", *row.inherited);
    app->capabilities().gpu_preference = platform::make_mesa_gpu_preference(row.inherited, launcher_env);
    ASSERT_TRUE(save_gpu_dedicated_setting(row.at_startup, app->env()).has_value());
    // What start-up sets in the launcher's own environment.
    for (const auto& var : gpu_env_preference(row.at_startup, launcher_env, app->capabilities().gpu_preference.get()))
      launcher_env.set(var.name, var.value.value_or(""));
    ASSERT_TRUE(save_gpu_dedicated_setting(row.at_launch, app->env()).has_value());

    ASSERT_TRUE(call("launch", {{"env", "stable"}}).ok);
    EXPECT_EQ(spawner->requests().back().extra_env, row.expected);
    ASSERT_TRUE(test::wait_for_watchers());
    app->capabilities().gpu_preference = platform::make_gpu_preference();
  }
}

TEST_F(LaunchTest, AllowMultipleSkipsTheRunningCheck) {
  install("stable");
  table->set_script({Snapshot{{12, "rubyw.exe"}}, Snapshot{}});
  const auto reply = call("launch", {{"env", "stable"}, {"allowMultiple", true}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(spawner->requests().size(), 1u);
}

TEST_F(LaunchTest, TwoLaunchesAtOnceStartTheGameOnce) {
  install("stable");
  // The first launch is inside its spawn when the second asks.
  auto inside = std::make_shared<test::Rendezvous>(2);
  auto release = std::make_shared<test::Rendezvous>(2);
  spawner->set_during([inside, release] {
    inside->arrive_and_wait();
    release->arrive_and_wait();
  });
  test::ReplySlot first_slot;
  Request first = test::make_request("launch", {{"env", "stable"}}, first_slot, app);
  ASSERT_TRUE(invoke_handler(first));
  ASSERT_TRUE(inside->arrive_and_wait());
  spawner->set_during(nullptr);
  const auto second = call("launch", {{"env", "stable"}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value["kind"], "game_running");
  ASSERT_TRUE(release->arrive_and_wait());
  ASSERT_TRUE(first_slot.wait().has_value());
  EXPECT_TRUE(first_slot.wait()->ok);
  EXPECT_EQ(spawner->requests().size(), 1u);
}

TEST_F(LaunchTest, ASpawnFailureWhileAGameRunsStillWatchesIt) {
  install("stable");
  spawner->error = std::make_error_code(std::errc::no_such_file_or_directory);
  table->set_script({Snapshot{{12, "rubyw.exe"}}, Snapshot{{12, "rubyw.exe"}}, Snapshot{}});
  const auto before = last_launched_env();
  const auto reply = call("launch", {{"env", "stable"}, {"allowMultiple", true}});
  EXPECT_FALSE(reply.ok);
  ASSERT_TRUE(test::wait_for_watchers());
  EXPECT_EQ(exits(), 1u) << "the watcher restores the prepared input file when the running game ends";
  EXPECT_EQ(last_launched_env(), before) << "a failed launch is not the last launch";
}

// The move and the uninstall claim their place before they look for the game: a launch that arrives
// while either of them checks is refused and starts nothing, and the folder is left to them.
TEST_F(LaunchTest, ALaunchDuringAMoveOrAnUninstallsGameCheckStartsNothing) {
  struct Case {
    const char* name;
    std::string command;
    json args;
    std::string message;
    std::function<void(LaunchTest&)> expect_after;
  };
  const std::vector<Case> cases = {
      {"move",
       "set_install_dir",
       {{"path", (dir / "new").string()}},
       "The game is being moved",
       [](LaunchTest& t) {
         EXPECT_TRUE(fs::is_regular_file(t.dir / "new" / "quillomarch" / "stable" / "game.exe"));
         EXPECT_FALSE(fs::exists(t.env_dir("stable")));
       }},
      {"uninstall",
       "uninstall_game",
       {{"env", "stable"}},
       "The game is being uninstalled",
       [](LaunchTest& t) {
         EXPECT_FALSE(fs::exists(t.env_dir("stable"))) << "nothing was written back into the removed folder";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_install_dir_setting(std::nullopt, app->env()));
    install("stable");
    ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.controls.gamepad["A"] = "east"; }, app->env()));
    auto inside = std::make_shared<test::Rendezvous>(2);
    auto release = std::make_shared<test::Rendezvous>(2);
    table->on_next_list([inside, release] {
      inside->arrive_and_wait();
      release->arrive_and_wait();
    });
    test::ReplySlot slot;
    Request request = test::make_request(c.command, c.args, slot, app);
    ASSERT_TRUE(invoke_handler(request));
    ASSERT_TRUE(inside->arrive_and_wait()) << "the operation never checked for the game";

    const auto launched = call("launch", {{"env", "stable"}});
    EXPECT_FALSE(launched.ok);
    EXPECT_EQ(launched.value["kind"], "busy");
    EXPECT_EQ(launched.value["message"], c.message);
    ASSERT_TRUE(release->arrive_and_wait());
    const auto done = slot.wait();
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->ok) << done->value.dump();
    EXPECT_TRUE(spawner->requests().empty());
    c.expect_after(*this);
    fs::remove_all(dir / "new");
  }
}

// A launch between its first check and the watcher's start keeps a move and an uninstall out: the
// game is not visible yet, but its folder is in use.
TEST_F(LaunchTest, AMoveOrAnUninstallWhileALaunchStartsTheGameIsRefused) {
  install("stable");
  auto inside = std::make_shared<test::Rendezvous>(2);
  auto release = std::make_shared<test::Rendezvous>(2);
  spawner->set_during([inside, release] {
    inside->arrive_and_wait();
    release->arrive_and_wait();
  });
  test::ReplySlot launch_slot;
  Request launch = test::make_request("launch", {{"env", "stable"}}, launch_slot, app);
  ASSERT_TRUE(invoke_handler(launch));
  ASSERT_TRUE(inside->arrive_and_wait());

  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"uninstall_game", {{"env", "stable"}}}, {"set_install_dir", {{"path", (dir / "new").string()}}}}) {
    const auto refused = call(command, args);
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.value["kind"], "game_running") << command;
    EXPECT_EQ(refused.value["message"], "The game is running") << command;
  }
  EXPECT_TRUE(fs::is_regular_file(env_dir("stable") / "game.exe"));
  EXPECT_FALSE(fs::exists(dir / "new"));
  ASSERT_TRUE(release->arrive_and_wait());
  ASSERT_TRUE(launch_slot.wait().has_value());
  EXPECT_TRUE(launch_slot.wait()->ok);
}

// The game started, but its process has not shown up yet (the start window): its folder is in use all
// the same, and every command that changes it answers as is_game_running does.
TEST_F(LaunchTest, InTheStartWindowUninstallMoveAndDownloadAnswerGameRunning) {
  install("stable");
  // Only the stop ends this watch: the game never shows up.
  app->timings_mut().watcher_poll_interval = Millis(3'600'000);
  app->timings_mut().watcher_start_window = Millis(3'600'000);
  ASSERT_TRUE(call("launch", {{"env", "stable"}}).ok);
  ASSERT_EQ(call("is_game_running").value, true);

  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"uninstall_game", {{"env", "stable"}}},
           {"set_install_dir", {{"path", (dir / "new").string()}}},
           {"download", {{"env", "stable"}, {"url", "/games/archive/release.zip"}, {"version", "2.0.0"}}}}) {
    const auto refused = call(command, args);
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.value["kind"], "game_running") << command << ": " << refused.value.dump();
    EXPECT_EQ(refused.value["message"], "The game is running") << command;
  }
  EXPECT_TRUE(fs::is_regular_file(env_dir("stable") / "game.exe"));
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_FALSE(fs::exists(env_dir("stable") / "game.zip.part"));
  EXPECT_TRUE(call("stop_game").ok);
}

// While the launcher's own update installs, its restart would cut off any of these: none starts.
TEST_F(LaunchTest, WhileTheLauncherUpdatesNoGameOperationStarts) {
  install("stable");
  operation_flags().launcher_update_in_progress.store(true);
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"launch", {{"env", "stable"}}},
           {"uninstall_game", {{"env", "stable"}}},
           {"set_install_dir", {{"path", (dir / "new").string()}}},
           {"download", {{"env", "stable"}, {"url", "/games/archive/release.zip"}, {"version", "2.0.0"}}}}) {
    const auto refused = call(command, args);
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.value["kind"], "busy") << command << ": " << refused.value.dump();
    EXPECT_EQ(refused.value["message"], "The launcher is being updated") << command;
  }
  EXPECT_TRUE(spawner->requests().empty());
  EXPECT_TRUE(fs::is_regular_file(env_dir("stable") / "game.exe"));
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// Another launcher cannot see a game before its process shows up: the start keeps the install lock
// until then, and gives it back once a poll sees the game (or the watch ends without it).
TEST_F(LaunchTest, TheStartHoldsTheInstallLockUntilTheGameShowsUp) {
  install("stable");
  app->timings_mut().install_lock_wait = Millis(50);
  app->timings_mut().watcher_start_window = Millis(3'600'000);
  ASSERT_TRUE(call("launch", {{"env", "stable"}}).ok);
  // A second start in this process shares the hold instead of waiting for it.
  ASSERT_TRUE(call("launch", {{"env", "stable"}, {"allowMultiple", true}}).ok);
  const auto during_start = lock_install_folders(*app);
  ASSERT_FALSE(during_start) << "the lock was free while the game had not shown up";
  EXPECT_EQ(during_start.error(), app_error(ErrorKind::Busy, "Another launcher is installing or moving the game"));

  table->set_script({Snapshot{{12, "rubyw.exe"}}});
  bool free_once_seen = false;
  for (int i = 0; i < 600 && !free_once_seen; ++i) free_once_seen = lock_install_folders(*app).has_value();
  EXPECT_TRUE(free_once_seen) << "the lock stayed held once the game was seen";
  table->set_script({Snapshot{}});
  ASSERT_TRUE(test::wait_for_watchers());

  // A game that never shows up: the end of the start window gives the lock back.
  app->timings_mut().watcher_start_window = Millis(5);
  ASSERT_TRUE(call("launch", {{"env", "stable"}}).ok);
  ASSERT_TRUE(test::wait_for_watchers());
  EXPECT_TRUE(lock_install_folders(*app)) << "the watch ended and gave the lock back";
}

// The launcher's update restarts the launcher, and a launcher that starts while no game runs restores
// the input file: in the start window that would happen before the game reads the file. So the update
// is refused until the game shows up, as the gate refuses it while a launch is being started; once the
// game is seen it may go ahead (the new launcher follows the running game).
TEST_F(LaunchTest, TheLauncherUpdateIsRefusedUntilTheStartedGameShowsUp) {
  install("stable");
  ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.controls.gamepad["A"] = "east"; }, app->env()));
  app->timings_mut().watcher_start_window = Millis(3'600'000);
  ASSERT_TRUE(call("launch", {{"env", "stable"}}).ok);
  ASSERT_TRUE(fs::exists(env_dir("stable") / kInputBackupPath)) << "the input file is prepared";

  const auto during_start = claim_or_refuse(Operation::LauncherUpdate);
  ASSERT_FALSE(during_start) << "the update was let in while the game had not shown up";
  EXPECT_EQ(during_start.error(), app_error(ErrorKind::Busy, "The game is being started"));

  table->set_script({Snapshot{{12, "rubyw.exe"}}});
  bool free_once_seen = false;
  for (int i = 0; i < 600 && !free_once_seen; ++i) {
    free_once_seen = claim_or_refuse(Operation::LauncherUpdate).has_value();
    if (!free_once_seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(free_once_seen) << "the update stayed refused once the game was seen";
  table->set_script({Snapshot{}});
  ASSERT_TRUE(test::wait_for_watchers());
}

// Pad bindings that cannot reach the game's input file would be lost without a word: the launch fails,
// naming the file, and starts nothing. Without pad bindings nothing was to be written, and the same
// folder launches.
TEST_F(LaunchTest, PadBindingsThatCannotBeWrittenFailTheLaunch) {
  install("stable");
  // A file where the input file's folder goes: the folder cannot be made.
  write(env_dir("stable") / "Saves", "not a folder");
  ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.controls.gamepad["A"] = "east"; }, app->env()));
  const auto refused = call("launch", {{"env", "stable"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["kind"], "io") << refused.value.dump();
  const std::string message = refused.value.value("message", "");
  EXPECT_TRUE(message.starts_with("The controller bindings could not be written into the game's input file: "))
      << message;
  EXPECT_NE(message.find((env_dir("stable") / "Saves").string()), std::string::npos) << message;
  EXPECT_TRUE(spawner->requests().empty()) << "the game started without its bindings";
  EXPECT_EQ(call("is_game_running").value, false);

  ASSERT_TRUE(reset_controls_setting(app->env()));
  const auto started = call("launch", {{"env", "stable"}});
  EXPECT_TRUE(started.ok) << started.value.dump();
  EXPECT_EQ(spawner->requests().size(), 1u);
  ASSERT_TRUE(test::wait_for_watchers());
}

struct FolderCase {
  const char* name;
  std::function<void(LaunchTest&)> setup;
  std::string env;
  std::optional<std::string> opened;  // relative to the data folder; nothing: an error
  std::string kind;
  std::string message;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class OpenGameFolder : public LaunchTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(OpenGameFolder, OpensTheEnvironmentOrTheInstallBase) {
  const auto& c = GetParam();
  if (c.setup) c.setup(*this);
  const auto reply = call("open_game_folder", {{"env", c.env}});
  if (c.opened) {
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(app->opened_paths(), (std::vector<fs::path>{dir / "data" / *c.opened}));
    return;
  }
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["kind"], c.kind);
  EXPECT_EQ(reply.value["message"], c.message);
  EXPECT_TRUE(app->opened_paths().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenGameFolder,
    ::testing::Values(FolderCase{"environment_without_game",
                                 [](LaunchTest& t) { fs::create_directories(t.env_dir("beta")); }, "beta", "games/beta",
                                 "", ""},
                      FolderCase{"missing_environment_opens_the_base", [](LaunchTest& t) { t.install("stable"); },
                                 "beta", "games", "", ""},
                      FolderCase{"nothing_on_disk", nullptr, "beta", {}, "not_installed", "Game folder not found"},
                      FolderCase{"unknown_environment",
                                 [](LaunchTest& t) { t.install("stable"); },
                                 "nightly",
                                 {},
                                 "invalid_env",
                                 "Unknown environment"},
                      FolderCase{"opener_fails",
                                 [](LaunchTest& t) {
                                   t.install("stable");
                                   t.app->set_open_path_error("no file manager");
                                 },
                                 "stable",
                                 {},
                                 "io",
                                 "Failed to open folder: no file manager"}),
    ql::test::case_name);

TEST_F(LaunchTest, StopAndRunningCheckThroughTheDispatcher) {
  table->set_script({Snapshot{{31, "rubyw.exe"}, {32, "bash"}}});
  EXPECT_EQ(call("is_game_running").value, true);
  const auto stopped = call("stop_game");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(table->kills(), (std::vector<std::uint32_t>{31}));
  EXPECT_TRUE(app->events().empty()) << "stop_game sends nothing itself";
}

// A process table whose lists wait until it is opened, so that every scan handed to it stays in flight.
class HeldProcessTable final : public platform::ProcessTable {
 public:
  std::expected<std::vector<platform::ProcessEntry>, std::error_code> list() override {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return std::vector<platform::ProcessEntry>{{7, "bash"}};
  }
  std::expected<void, std::error_code> kill(std::uint32_t, std::string_view) override { return {}; }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_entered(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t entered_ = 0;
  bool open_ = false;
};

// Thousands of checks in flight at once, each waiting for its scan on the blocking pool: the checks'
// tasks do not wait with them, so the process's threads stay few, and every check is answered.
TEST_F(LaunchTest, ABurstOfRunningChecksHoldsNoThreadWhileTheScansWait) {
  auto held = std::make_shared<HeldProcessTable>();
  app->capabilities().processes = held;
  constexpr int kCalls = 3000;
  // Far below one thread per call, well above the pools' working sets (the short lane's threads and
  // the few task threads that a burst of short tasks starts).
  constexpr std::size_t kBound = 100;
  const std::size_t before = platform::thread_count();
  ASSERT_GT(before, 0u);
  std::size_t peak = before;
  std::vector<std::unique_ptr<test::ReplySlot>> slots;
  for (int i = 0; i < kCalls; ++i) {
    slots.push_back(std::make_unique<test::ReplySlot>());
    Request request = test::make_request("is_game_running", json::object(), *slots.back(), app);
    ASSERT_TRUE(invoke_handler(request));
    if (i % 50 == 0) peak = std::max(peak, platform::thread_count());
  }
  ASSERT_TRUE(held->wait_entered(kShortBlockingThreads)) << "the scans fill the blocking pool's short lane";
  peak = std::max(peak, platform::thread_count());
  EXPECT_LT(peak, before + kBound) << "threads before the burst: " << before;

  held->open();
  int answered = 0;
  for (const auto& slot : slots) {
    const auto reply = slot->wait(std::chrono::seconds(30));
    ASSERT_TRUE(reply) << "call " << answered << " was never answered";
    EXPECT_TRUE(reply->ok) << reply->value.dump();
    EXPECT_EQ(reply->value, false);
    ++answered;
  }
  EXPECT_EQ(answered, kCalls);
}

// The demo game, started by launch through the real spawner and found by the real process table.
class DemoGameRun : public LaunchTest {
 protected:
  DemoGameRun() {
    app->capabilities().processes = platform::make_process_table();
    app->capabilities().spawner = platform::make_spawner();
    app->timings_mut().watcher_poll_interval = Millis(20);
    app->timings_mut().watcher_start_window = Millis(30'000);
  }
  void install_demo(const std::string& env) {
    fs::create_directories(env_dir(env));
    fs::copy_file(QL_DEMO_GAME, env_dir(env) / "game.exe");
    fs::copy_file(QL_DEMO_GAME, env_dir(env) / "rubyw.exe");
    write(env_dir(env) / "demo-game.headless", "");
  }
  std::optional<json> wait_state(const fs::path& folder) {
    for (int i = 0; i < 3000; ++i) {
      if (auto text = read(folder / "demo-game.state")) {
        auto state = json::parse(*text, nullptr, false);
        if (!state.is_discarded()) return state;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  void command(const fs::path& folder, const json& what) {
    write(folder / "demo-game.command.tmp", what.dump());
    fs::rename(folder / "demo-game.command.tmp", folder / "demo-game.command");
  }
};

TEST_F(DemoGameRun, LaunchWatchesTheGameAndSyncsItsOptionsWhenItEnds) {
  install_demo("stable");
  install_demo("beta");
  write(env_dir("stable") / ".gameopts", "--lang=en\n--scale=2\n--vsync");
  write(env_dir("beta") / ".gameopts", "--lang=de");
  ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.controls.gamepad["A"] = "east"; }, app->env()).has_value());

  const auto reply = call("launch", {{"env", "stable"}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const auto state = wait_state(env_dir("stable"));
  ASSERT_TRUE(state.has_value()) << "the demo game never started";
  EXPECT_EQ((*state)["language"], "en");
  EXPECT_EQ((*state)["scale"], 2);
  EXPECT_EQ(call("is_game_running").value, true);
  // Pad binding A -> east (game button 1) was carried into the input file before the game started.
  EXPECT_EQ((*state)["pad"]["A"], json::array({1}));

  command(env_dir("stable"), {{"language", "ja"}, {"scale", 3}, {"exit", true}});
  ASSERT_TRUE(test::wait_for_watchers(std::chrono::seconds(60)));
  EXPECT_EQ(exits(), 1u);
  EXPECT_EQ(call("is_game_running").value, false);

  const auto settings = load_settings(app->env());
  EXPECT_EQ(settings.game_language, "ja");
  EXPECT_EQ(settings.game_scale, 3);
  EXPECT_EQ(read(env_dir("stable") / ".gameopts"), "--lang=ja\n--scale=3\n--vsync");
  EXPECT_EQ(read(env_dir("beta") / ".gameopts"), "--lang=ja\n--scale=3");
  // There was no input file before the launch: the restore takes the prepared one away again.
  EXPECT_FALSE(fs::exists(env_dir("stable") / "Saves/input.json"));
  EXPECT_FALSE(fs::exists(env_dir("stable") / "Saves/input.json.launcher-backup"));
}

TEST_F(LaunchTest, ASpawnFailureRestoresTheInputFileExactly) {
  install("stable");
  const std::string before = R"({"A":[2,40,-1],"volume":3})";
  write(env_dir("stable") / "Saves/input.json", before);
  ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.controls.gamepad["A"] = "east"; }, app->env()).has_value());
  spawner->error = std::make_error_code(std::errc::executable_format_error);
  std::optional<std::string> during;
  spawner->set_during([&] { during = read(env_dir("stable") / "Saves/input.json"); });
  EXPECT_FALSE(call("launch", {{"env", "stable"}}).ok);
  EXPECT_NE(during, before) << "the file was prepared before the spawn";
  EXPECT_EQ(read(env_dir("stable") / "Saves/input.json"), before);
  EXPECT_FALSE(fs::exists(env_dir("stable") / "Saves/input.json.launcher-backup"));
}

// The watcher waits for a game that never shows up as rubyw.exe: meanwhile the game counts as running
// (as the launch refuses), and Stop Game ends the wait at once, not after the start window.
TEST_F(LaunchTest, TheStartWindowCountsAsRunningAndStopEndsIt) {
  install("stable");
  // Neither the window nor a poll interval would end within the test: only the stop can.
  app->timings_mut().watcher_poll_interval = Millis(3'600'000);
  app->timings_mut().watcher_start_window = Millis(3'600'000);
  ASSERT_TRUE(call("launch", {{"env", "stable"}}).ok);
  EXPECT_EQ(call("is_game_running").value, true);
  const auto again = call("launch", {{"env", "stable"}});
  EXPECT_EQ(again.value["kind"], "game_running");

  EXPECT_TRUE(call("stop_game").ok);
  ASSERT_TRUE(test::wait_for_watchers());
  EXPECT_EQ(exits(), 1u);
  EXPECT_EQ(call("is_game_running").value, false);
  EXPECT_TRUE(call("launch", {{"env", "stable"}}).ok) << "back at Play";
  EXPECT_TRUE(call("stop_game").ok);
}

struct StartupCase {
  const char* name;
  std::vector<Snapshot> script;  // the start-up check first, then the watcher's polls
  bool backup;
  std::size_t exits;  // "game-exited" events
  bool restored;      // the input file is back as it was before the earlier run's launch
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupRestore : public LaunchTest, public ::testing::WithParamInterface<StartupCase> {};

// A launcher that starts while a game of an earlier run plays follows it when that run left the input
// file prepared, and restores the file once the game has ended.
TEST_P(StartupRestore, FollowsAGameLeftPreparedAndRestoresAfterIt) {
  const auto& c = GetParam();
  install("stable");
  const auto input = env_dir("stable") / "Saves/input.json";
  write(input, "prepared");
  if (c.backup) write(env_dir("stable") / kInputBackupPath, input_backup_json({"original", "prepared"}));
  table->set_script(c.script);

  restore_controls_at_startup(*app);
  ASSERT_TRUE(test::wait_for_watchers());
  EXPECT_EQ(exits(), c.exits);
  EXPECT_EQ(read(input), c.restored ? "original" : "prepared");
  EXPECT_EQ(fs::exists(env_dir("stable") / kInputBackupPath), c.backup && !c.restored);
}

const Snapshot kGameRuns{{12, "rubyw.exe"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupRestore,
    ::testing::Values(StartupCase{"game_runs_with_a_backup", {kGameRuns, kGameRuns, kGameRuns, {}}, true, 1, true},
                      StartupCase{"game_runs_without_a_backup", {kGameRuns, {}}, false, 0, false},
                      StartupCase{"no_game_restores_at_once", {{}}, true, 0, true}),
    ql::test::case_name);

// Each crash-safe write's temporary name, taken by a FIFO, by a link to a player's file or by a folder,
// through the command that writes it: the command answers and does its work, nothing is written into
// what stood there (a folder stays as it was), and what the command holds is free again afterwards.
enum class Squatter : std::uint8_t { Fifo, Link, Folder };

struct TempNameCase {
  const char* name;
  Squatter squatter;
  std::function<fs::path(LaunchTest&)> temp;  // the temporary name
  std::function<void(LaunchTest&)> setup;     // before the command
  std::string command;
  json args;
  std::function<void(LaunchTest&)> claims_free;  // after the answer: what the command held is free
};
void PrintTo(const TempNameCase& c, std::ostream* os) { *os << c.name; }

using test::make_fifo;

class TemporaryNames : public LaunchTest, public ::testing::WithParamInterface<TempNameCase> {};

TEST_P(TemporaryNames, AnswerWithoutWritingIntoWhatStandsThere) {
  const auto& c = GetParam();
  install("stable");
  if (c.setup) c.setup(*this);
  const fs::path temp = c.temp(*this);
  const fs::path player = c.squatter == Squatter::Folder
                              ? temp / "notes.txt"
                              : dir / "player" / (c.squatter == Squatter::Fifo ? "pipe" : "notes.txt");
  fs::create_directories(player.parent_path());
  fs::create_directories(temp.parent_path());
  if (c.squatter == Squatter::Fifo) {
    ASSERT_NO_FATAL_FAILURE(make_fifo(player));
    fs::create_hard_link(player, temp);
  } else if (c.squatter == Squatter::Link) {
    write(player, "the player's own lines");
    fs::create_symlink(player, temp);
  } else {
    write(player, "the player's own lines");
  }
  // What the game would read: the input file as it is when the game starts.
  spawner->set_during([this] { input_at_start = read(env_dir("stable") / "Saves" / "input.json"); });

  test::ReplySlot slot;
  Request request = test::make_request(c.command, c.args, slot, app);
  // A synchronous command runs on the calling thread: a blocked write must not take the test with it.
  std::thread caller([&] { EXPECT_TRUE(invoke_handler(request)); });
  auto reply = slot.wait(std::chrono::seconds(30));
  EXPECT_TRUE(reply.has_value()) << "no answer while the temporary name was taken";
  if (!reply && c.squatter == Squatter::Fifo) {
    // Open the FIFO's other end so the blocked writer, and the test, can go on.
#ifndef _WIN32
    const int reader = ::open(player.c_str(), O_RDONLY | O_NONBLOCK);
    reply = slot.wait(std::chrono::seconds(30));
    if (reader >= 0) ::close(reader);
#endif
  }
  caller.join();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok) << reply->value.dump();

  if (c.squatter == Squatter::Fifo) {
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(player)));
    EXPECT_EQ(fs::hard_link_count(player), 1u) << "the FIFO was renamed into the target's place";
  } else {
    EXPECT_EQ(read(player), "the player's own lines");
  }
  if (c.squatter == Squatter::Folder) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(temp)));
    // Nothing was left beside it under another temporary name.
    for (int number = 2; number <= kTemporaryNames; ++number)
      EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_name(temp, number)))) << number;
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  }
  c.claims_free(*this);
}

fs::path settings_temp(LaunchTest& t) {
  return t.dir / "appdata" / "com.quillomarch.launcher" / "launcher_settings.json.tmp";
}
fs::path settings_bad_temp(LaunchTest& t) {
  return t.dir / "appdata" / "com.quillomarch.launcher" / "launcher_settings.json.bad.tmp";
}
fs::path gameopts_temp(LaunchTest& t) { return t.env_dir("stable") / ".gameopts.tmp"; }
fs::path input_temp(LaunchTest& t) { return t.env_dir("stable") / "Saves" / "input.tmp"; }
fs::path input_backup_temp(LaunchTest& t) { return t.env_dir("stable") / "Saves" / "input.json.tmp"; }

void pad_binding(LaunchTest& t) {
  ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.controls.gamepad["A"] = "east"; }, t.app->env()));
}

void settings_free(LaunchTest& t);

// Settings that do not parse are kept as the ".bad" copy, through a temporary name of its own.
void unreadable_settings(LaunchTest& t) {
  write(t.dir / "appdata" / "com.quillomarch.launcher" / "launcher_settings.json", "{not json");
}

void bad_copy_kept(LaunchTest& t) {
  EXPECT_EQ(read(t.dir / "appdata" / "com.quillomarch.launcher" / "launcher_settings.json.bad"), "{not json");
  settings_free(t);
}

void settings_free(LaunchTest& t) {
  EXPECT_EQ(load_settings(t.app->env()).controls.pad_style, "switch");
  EXPECT_TRUE(t.call("set_pad_style", {{"style", "xbox"}}).ok);
  EXPECT_EQ(load_settings(t.app->env()).controls.pad_style, "xbox");
}

void gameopts_free(LaunchTest& t) {
  EXPECT_EQ(read(t.env_dir("stable") / ".gameopts"), "--lang=fr\n--scale=2");
  EXPECT_TRUE(t.call("set_game_options", {{"language", "de"}}).ok);
  EXPECT_EQ(read(t.env_dir("stable") / ".gameopts"), "--lang=de\n--scale=2");
}

// The game started with the player's binding in its input file (A on east: -2), and the launch's claim
// is gone once its watcher ends: an uninstall goes ahead, not "The game is running".
void launch_free(LaunchTest& t) {
  EXPECT_EQ(t.spawner->requests().size(), 1u);
  ASSERT_TRUE(t.input_at_start) << "the game started without an input file";
  EXPECT_NE(t.input_at_start->find("\"A\":[2,40,36,96,-2]"), std::string::npos) << *t.input_at_start;
  ASSERT_TRUE(test::wait_for_watchers());
  EXPECT_FALSE(fs::exists(t.env_dir("stable") / kInputBackupPath)) << "the input file was restored";
  const auto removed = t.call("uninstall_game", {{"env", "stable"}});
  EXPECT_TRUE(removed.ok) << removed.value.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryNames,
    ::testing::Values(
        TempNameCase{"settings_fifo",
                     Squatter::Fifo,
                     settings_temp,
                     nullptr,
                     "set_pad_style",
                     {{"style", "switch"}},
                     settings_free},
        TempNameCase{"settings_link",
                     Squatter::Link,
                     settings_temp,
                     nullptr,
                     "set_pad_style",
                     {{"style", "switch"}},
                     settings_free},
        TempNameCase{"settings_folder",
                     Squatter::Folder,
                     settings_temp,
                     nullptr,
                     "set_pad_style",
                     {{"style", "switch"}},
                     settings_free},
        TempNameCase{"settings_bad_copy_folder",
                     Squatter::Folder,
                     settings_bad_temp,
                     unreadable_settings,
                     "set_pad_style",
                     {{"style", "switch"}},
                     bad_copy_kept},
        TempNameCase{"settings_bad_copy_fifo",
                     Squatter::Fifo,
                     settings_bad_temp,
                     unreadable_settings,
                     "set_pad_style",
                     {{"style", "switch"}},
                     bad_copy_kept},
        TempNameCase{"settings_bad_copy_link",
                     Squatter::Link,
                     settings_bad_temp,
                     unreadable_settings,
                     "set_pad_style",
                     {{"style", "switch"}},
                     bad_copy_kept},
        TempNameCase{"gameopts_fifo",
                     Squatter::Fifo,
                     gameopts_temp,
                     nullptr,
                     "set_game_options",
                     {{"language", "fr"}, {"scale", 2}},
                     gameopts_free},
        TempNameCase{"gameopts_link",
                     Squatter::Link,
                     gameopts_temp,
                     nullptr,
                     "set_game_options",
                     {{"language", "fr"}, {"scale", 2}},
                     gameopts_free},
        TempNameCase{"gameopts_folder",
                     Squatter::Folder,
                     gameopts_temp,
                     nullptr,
                     "set_game_options",
                     {{"language", "fr"}, {"scale", 2}},
                     gameopts_free},
        TempNameCase{
            "input_folder", Squatter::Folder, input_temp, pad_binding, "launch", {{"env", "stable"}}, launch_free},
        TempNameCase{"input_backup_folder",
                     Squatter::Folder,
                     input_backup_temp,
                     pad_binding,
                     "launch",
                     {{"env", "stable"}},
                     launch_free},
        TempNameCase{"input_fifo", Squatter::Fifo, input_temp, pad_binding, "launch", {{"env", "stable"}}, launch_free},
        TempNameCase{"input_link", Squatter::Link, input_temp, pad_binding, "launch", {{"env", "stable"}}, launch_free},
        TempNameCase{"input_backup_fifo",
                     Squatter::Fifo,
                     input_backup_temp,
                     pad_binding,
                     "launch",
                     {{"env", "stable"}},
                     launch_free},
        TempNameCase{"input_backup_link",
                     Squatter::Link,
                     input_backup_temp,
                     pad_binding,
                     "launch",
                     {{"env", "stable"}},
                     launch_free}),
    ql::test::case_name);

}  // namespace
}  // namespace ql

#include <windows.h>

#include <gtest/gtest.h>

#include "commands/utils/gpu/gpu.hpp"
#include "lib/capabilities.hpp"
#include "lib/launcher_error.hpp"
#include "platform/game_capabilities.hpp"
#include "platform/process_table.hpp"
#include "platform/spawner.hpp"
#include "tests/platform/windows/probe.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::platform {
namespace {

struct WebviewCase {
  bool enabled;
  std::optional<std::string> before;
  std::vector<EnvVar> expected;
};

// What start-up sets on Windows: the webview's variable once, the GPU module's, blanks judged as
// Unicode; the Windows preference adds nothing.
TEST(WindowsCapabilities, TheWebviewGetsTheHighPerformanceSwitchOnce) {
  const WebviewCase cases[] = {
      {false, "--x", {}},
      {true, std::nullopt, {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--force_high_performance_gpu"}}},
      {true, "", {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--force_high_performance_gpu"}}},
      {true, " \t ", {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--force_high_performance_gpu"}}},
      {true, " \t\u3000", {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--force_high_performance_gpu"}}},
      {true, "--a\xFF", {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--force_high_performance_gpu"}}},
      {true, " --a ", {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", " --a  --force_high_performance_gpu"}}},
  };
  const auto preference = make_gpu_preference();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("(unset)"));
    MapEnv env;
    if (c.before) env.set("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", *c.before);
    EXPECT_EQ(gpu_env_preference(c.enabled, env, preference.get()), c.expected);
  }
}

TEST(WindowsCapabilities, AKillOfAnEndedOrRenamedProcessCountsAsEnded) {
  Capabilities capabilities;
  fill_game_capabilities(capabilities);
  test::TempDir dir;
  const auto game = test::probe_copy(dir.path(), L"qlprobe-rubyw.exe");
  ::SetEnvironmentVariableW(L"QL_PROBE_MODE", L"wait");
  ASSERT_TRUE(capabilities.spawner->spawn({game, dir.path(), {}}));
  const auto pids = pids_named(*capabilities.processes, "QLPROBE-RUBYW.EXE");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(capabilities.processes->kill(pids[0], "game.exe")) << "another program's id is not touched";
  EXPECT_TRUE(test::is_running(pids[0]));
  EXPECT_TRUE(capabilities.processes->kill(pids[0], "qlprobe-rubyw.exe"));
  ASSERT_TRUE(test::wait_for_exit(pids[0]));
  EXPECT_TRUE(capabilities.processes->kill(pids[0], "qlprobe-rubyw.exe")) << "ended meanwhile";
  EXPECT_TRUE(pids_named(*capabilities.processes, "qlprobe-rubyw.exe").empty());
}

TEST(WindowsCapabilities, TheSpawnerAddsTheRequestsVariablesAndRefusesRelativePaths) {
  Capabilities capabilities;
  fill_game_capabilities(capabilities);
  test::TempDir dir;
  const auto game = test::probe_copy(dir.path(), L"qlprobe-game.exe");
  ::SetEnvironmentVariableW(L"QL_PROBE_MODE", L"wait");
  // The probe's mode comes from the request's variables, over the launcher's own value.
  ASSERT_TRUE(capabilities.spawner->spawn({game, dir.path(), {{"QL_PROBE_MODE", "report"}}}));
  const auto pids = pids_named(*capabilities.processes, "qlprobe-game.exe");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(test::wait_for_exit(pids[0]));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / L"probe-report.txt"));
  const auto relative = capabilities.spawner->spawn({"game.exe", dir.path(), {}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().value(), ERROR_BAD_PATHNAME);
  const auto bad_name = capabilities.spawner->spawn({game, dir.path(), {{"BAD=NAME", "x"}}});
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error(), LauncherErrc::environment_not_settable);
}

}  // namespace
}  // namespace ql::platform

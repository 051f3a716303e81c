#include <algorithm>

#include <gtest/gtest.h>

#include "lib/launcher_error.hpp"
#include "platform/process_table.hpp"
#include "platform/self_process.hpp"
#include "platform/windows/child_process.hpp"
#include "platform/windows/core/os_error.hpp"
#include "platform/windows/core/wide.hpp"
#include "platform/windows/toolhelp_snapshot.hpp"
#include "tests/platform/windows/probe.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::platform::windows {
namespace {

std::uint32_t start_waiting_probe(const std::filesystem::path& program) {
  ::SetEnvironmentVariableW(L"QL_PROBE_MODE", L"wait");
  auto pid = start_detached({program, {}, program.parent_path(), 0});
  EXPECT_TRUE(pid) << pid.error().message();
  return pid.value_or(0);
}

bool listed(std::uint32_t pid, std::string_view name) {
  const auto all = list_processes();
  EXPECT_TRUE(all) << all.error().message();
  if (!all) return false;
  return std::any_of(all->begin(), all->end(), [&](const ProcessEntry& p) { return p.pid == pid && p.name == name; });
}

TEST(WindowsProcesses, TheListHoldsAStartedProgramAndAKillEndsIt) {
  test::TempDir dir;
  const auto program = test::probe_copy(dir.path(), L"Qlprobe-Rubyw.EXE");
  const auto pid = start_waiting_probe(program);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(listed(pid, "Qlprobe-Rubyw.EXE"));
  EXPECT_TRUE(listed(::GetCurrentProcessId(), "ql_process_tests.exe"));
  EXPECT_FALSE(kill_process(pid, "qlprobe-rubyw.exe")) << "names compare ignoring ASCII case";
  EXPECT_TRUE(test::wait_for_exit(pid));
  EXPECT_FALSE(listed(pid, "Qlprobe-Rubyw.EXE"));
}

TEST(WindowsProcesses, AKillChecksTheNameAgainFirst) {
  test::TempDir dir;
  const auto program = test::probe_copy(dir.path(), L"qlprobe-rubyw.exe");
  const auto pid = start_waiting_probe(program);
  ASSERT_NE(pid, 0u);
  // As if the id had been reused by another program since the list was taken.
  for (const char* other : {"game.exe", "qlprobe-rubyw.ex", "qlprobe-rubyw.exe ", "xqlprobe-rubyw.exe"}) {
    SCOPED_TRACE(other);
    const auto error = kill_process(pid, other);
    EXPECT_EQ(error.value(), ERROR_NOT_FOUND);
    EXPECT_TRUE(test::is_running(pid));
  }
  EXPECT_FALSE(kill_process(pid, "qlprobe-rubyw.exe"));
  EXPECT_TRUE(test::wait_for_exit(pid));
}

TEST(WindowsProcesses, KillingAMissingProcessFails) {
  test::TempDir dir;
  const auto program = test::probe_copy(dir.path(), L"qlprobe-rubyw.exe");
  const auto pid = start_waiting_probe(program);
  ASSERT_FALSE(kill_process(pid, "qlprobe-rubyw.exe"));
  ASSERT_TRUE(test::wait_for_exit(pid));
  EXPECT_TRUE(kill_process(pid, "qlprobe-rubyw.exe"));
}

struct NameCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(WindowsProcesses, ExecutableNamesCompareIgnoringAsciiCase) {
  const NameCase cases[] = {
      {"rubyw.exe", "rubyw.exe", true},
      {"RUBYW.EXE", "rubyw.exe", true},
      {"rubyw.exe ", "rubyw.exe", false},
      {"rubyw", "rubyw.exe", false},
      {"", "", true},
      {"\xc3\x89.exe", "\xc3\xa9.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(same_process_name(c.a, c.b), c.same);
  }
}

// A start that fails answers the system's error, or the launcher's own for an argument the system
// cannot be given; the updater names the program in its message (start_failure).
TEST(WindowsSelfProcess, AStartThatFailsAnswersItsError) {
  test::TempDir dir;
  const std::filesystem::path program =
      dir.path() / std::filesystem::path(L"Zo\u00eb \u30b2\u30fc\u30e0") / "launcher.exe";
  const auto missing = start_program(program, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory) << missing.error().message();
  EXPECT_EQ(&missing.error().category(), &win32_category());
  const auto bad_argument = start_program(program, {"a\xff"});
  ASSERT_FALSE(bad_argument);
  EXPECT_EQ(bad_argument.error(), LauncherErrc::argument_not_utf8);
}

}  // namespace
}  // namespace ql::platform::windows

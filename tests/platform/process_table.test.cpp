/*
 * Tests the /proc process table: first parse_proc_stat on sample stat lines, then listing, finding
 * by name and killing real child processes. RealChild copies /bin/sleep under a chosen name into a
 * temporary folder and forks it, so both the pid and the executable name are known. TearDown kills
 * and reaps every child still recorded, so tests that reap a child themselves clear the list
 * first.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/file_io.hpp"
#include "platform/linux/proc_tree.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::platform {
namespace {

struct StatCase {
  const char* name;
  std::string line;
  std::optional<std::string> process;
  char state;
};
void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class ParseProcStat : public ::testing::TestWithParam<StatCase> {};

TEST_P(ParseProcStat, TakesTheNameBetweenTheFirstOpenAndTheLastClose) {
  const auto parsed = parse_proc_stat(GetParam().line);
  ASSERT_EQ(parsed.has_value(), GetParam().process.has_value());
  if (!parsed) return;
  EXPECT_EQ(parsed->name, *GetParam().process);
  EXPECT_EQ(parsed->state, GetParam().state);
}

// The name runs from the first '(' to the last ')', so parentheses and spaces inside it survive. A
// line without parentheses, or without a state after the name, gives no result.
INSTANTIATE_TEST_SUITE_P(Lines, ParseProcStat,
                         ::testing::Values(StatCase{"plain", "123 (rubyw.exe) S 1 123 123 0", "rubyw.exe", 'S'},
                                           StatCase{"parens_and_blanks_in_name", "9 (a) (b c)) R 1 2", "a) (b c)", 'R'},
                                           StatCase{"zombie", "77 (rubyw.exe) Z 1", "rubyw.exe", 'Z'},
                                           StatCase{"empty_name", "5 () S 1", "", 'S'},
                                           StatCase{"no_parens", "5 rubyw.exe S", std::nullopt, 0},
                                           StatCase{"no_state", "5 (x)", std::nullopt, 0}),
                         ql::test::case_name);

// A copy of a real program under the game's process name, started by this test so its pid is known.
class RealChild : public ::testing::Test {
 protected:
  pid_t start(const std::string& name) {
    const auto program = dir / name;
    std::filesystem::copy_file("/bin/sleep", program);
    const pid_t pid = fork();
    if (pid == 0) {
      // The child execs the copy so /proc shows its file name; if exec fails it exits at once with
      // 127 and never returns into the test body.
      execl(program.c_str(), program.c_str(), "60", nullptr);
      _exit(127);
    }
    children.push_back(pid);
    return pid;
  }
  bool listed(ProcessTable& table, pid_t pid, std::string_view name) {
    auto list = table.list();
    EXPECT_TRUE(list.has_value());
    // A failed listing is reported and then read as empty, so the pid counts as not listed.
    for (const auto& entry : list.value_or(std::vector<ProcessEntry>{}))
      if (entry.pid == static_cast<std::uint32_t>(pid)) return entry.name == name;
    return false;
  }
  // Waits (with a generous bound) until the child's exec shows in /proc.
  bool wait_listed(ProcessTable& table, pid_t pid, std::string_view name) {
    // 500 tries at 10 ms give the exec up to about 5 s to show.
    for (int i = 0; i < 500; ++i) {
      if (listed(table, pid, name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void TearDown() override {
    for (const pid_t pid : children) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  test::TempDir dir;
  std::vector<pid_t> children;
  std::shared_ptr<ProcessTable> table = make_proc_process_table();
};

TEST_F(RealChild, ListsTheChildByItsExecutableNameAndFindsItsPid) {
  const pid_t pid = start("rubyw.exe");
  ASSERT_TRUE(wait_listed(*table, pid, "rubyw.exe"));
  // The name is looked up in upper case, so matching ignores case.
  const auto pids = pids_named(*table, "RUBYW.EXE");
  EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<std::uint32_t>(pid)), pids.end());
}

TEST_F(RealChild, KillEndsTheNamedProcessOnly) {
  const pid_t pid = start("rubyw.exe");
  ASSERT_TRUE(wait_listed(*table, pid, "rubyw.exe"));

  // Another name: the pid is not the process we mean, so it is left alone.
  ASSERT_TRUE(table->kill(static_cast<std::uint32_t>(pid), "other.exe").has_value());
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "a process of another name was killed";

  ASSERT_TRUE(table->kill(static_cast<std::uint32_t>(pid), "RubyW.exe").has_value());
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // waitpid above already reaped the child, so TearDown must not signal or wait for it again.
  children.clear();
}

TEST_F(RealChild, AZombieIsNotListedAndAnEndedPidIsNoFailure) {
  const pid_t pid = start("rubyw.exe");
  ASSERT_TRUE(wait_listed(*table, pid, "rubyw.exe"));
  ::kill(pid, SIGKILL);
  // Not reaped yet: it stays a zombie until waitpid below.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // After SIGKILL the pid stays in /proc as a zombie until it is reaped, yet list must stop
    // showing it.
    gone = !listed(*table, pid, "rubyw.exe");
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the zombie is still listed";
  auto stat = read_file_if_exists(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  ASSERT_TRUE(stat && *stat);
  EXPECT_EQ(parse_proc_stat(**stat)->state, 'Z');
  // Killing a pid that is only a zombie counts as success.
  EXPECT_TRUE(table->kill(static_cast<std::uint32_t>(pid), "rubyw.exe").has_value());
  waitpid(pid, nullptr, 0);
  children.clear();
}

TEST(ProcTable, AMissingRootIsAFailureNotAnEmptyList) {
  // A missing root fails with the system's no-such-file error instead of giving an empty list.
  auto table = make_proc_process_table("/nonexistent-proc-root");
  const auto list = table->list();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), std::errc::no_such_file_or_directory) << list.error().message();
}

}  // namespace
}  // namespace ql::platform

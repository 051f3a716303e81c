#include "commands/utils/launch/game_process.hpp"

#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_platform.hpp"

namespace ql {
namespace {

using Snapshot = test::ScriptedProcessTable::Snapshot;

struct StopCase {
  const char* name;
  Snapshot processes;
  std::vector<std::uint32_t> failing;
  std::vector<std::uint32_t> tried;
  std::optional<std::string> error;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopGame : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopGame, KillsGameProcessesInListOrderUntilOneFails) {
  const auto& c = GetParam();
  auto app = std::make_shared<test::FakeApp>();
  auto table = std::make_shared<test::ScriptedProcessTable>(std::vector<Snapshot>{c.processes});
  for (const auto pid : c.failing) table->fail_kill(pid);
  app->capabilities().processes = table;

  const auto stopped = stop_game(*app).wait();
  EXPECT_EQ(table->kills(), c.tried);
  if (!c.error) {
    EXPECT_TRUE(stopped.has_value());
    return;
  }
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Io);
  EXPECT_EQ(stopped.error().message, *c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, StopGame,
    ::testing::Values(StopCase{"none_running", {{5, "bash"}}, {}, {}, {}},
                      StopCase{"every_game_process", {{5, "RUBYW.exe"}, {6, "bash"}, {7, "rubyw.exe"}}, {}, {5, 7}, {}},
                      StopCase{"first_failure_stops_the_walk",
                               {{9, "rubyw.exe"}, {3, "rubyw.exe"}},
                               {9},
                               {9},
                               "Failed to kill process 9"}),
    ql::test::case_name);

TEST(GameRunning, AnswersFromAFreshListAndReportsAnUnreadableOne) {
  auto app = std::make_shared<test::FakeApp>();
  auto table =
      std::make_shared<test::ScriptedProcessTable>(std::vector<Snapshot>{{{1, "rubyw.exe2"}}, {{2, "Rubyw.Exe"}}});
  app->capabilities().processes = table;
  EXPECT_EQ(is_game_running(*app), false);
  EXPECT_EQ(is_game_running(*app), true);
  table->fail_lists();
  const auto failed = is_game_running(*app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), app_error(ErrorKind::Io, "Cannot read the process list: Permission denied (os error 13)"));

  app->capabilities().processes.reset();
  EXPECT_FALSE(check_game_running(*app).has_value());
}

}  // namespace
}  // namespace ql

#include "commands/utils/launch/watcher.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include "lib/settings_store.hpp"
#include "tests/commands/utils/launch/watcher_support.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/rendezvous.hpp"

namespace ql {
namespace {

using Snapshot = test::ScriptedProcessTable::Snapshot;

const Snapshot kNone{};
const Snapshot kGame{{41, "rubyw.exe"}};
const Snapshot kOther{{42, "RUBYW.EXE"}};
const Snapshot kBoth{{41, "rubyw.exe"}, {42, "RUBYW.EXE"}};
const Snapshot kLookalikes{{7, "rubyw.exe "}, {8, "rubyw"}, {9, "game.exe"}};

struct WatchCase {
  const char* name;
  std::vector<Snapshot> script;  // one snapshot per poll, the last repeating
  int starts;                    // start_game_watcher calls before the first poll
  std::size_t polls;             // every poll, the final one included
  std::chrono::seconds elapsed;
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class GameWatcher : public ::testing::TestWithParam<WatchCase> {};

TEST_P(GameWatcher, EndsTheWatchAndSendsOneEvent) {
  const auto& c = GetParam();
  auto app = std::make_shared<test::FakeApp>();
  auto table = std::make_shared<test::ScriptedProcessTable>(c.script);
  app->capabilities().processes = table;
  test::FakeWatcherClock clock;
  // The first watcher waits in its first sleep until every start has been made.
  auto started = std::make_shared<test::Rendezvous>(2);
  clock.on_first_sleep = [started] { started->arrive_and_wait(); };

  for (int i = 0; i < c.starts; ++i) start_game_watcher(*app, clock);
  ASSERT_TRUE(started->arrive_and_wait());
  ASSERT_TRUE(test::wait_for_watchers());

  EXPECT_EQ(table->polls(), c.polls);
  EXPECT_EQ(clock.elapsed(), c.elapsed);
  const auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "game-exited");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_FALSE(watcher_running());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, GameWatcher,
    ::testing::Values(
        // Never seen: polls at 0..60 s keep waiting (exactly 60 s is not past the window), 61 s ends it.
        WatchCase{"never_seen_ends_after_more_than_the_window", {kNone}, 1, 63, std::chrono::seconds(61)},
        WatchCase{"names_that_only_look_alike", {kLookalikes}, 1, 63, std::chrono::seconds(61)},
        WatchCase{"seen_then_gone", {kGame, kGame, kNone}, 1, 4, std::chrono::seconds(2)},
        WatchCase{"shows_up_late_in_the_window", {kNone, kNone, kNone, kGame, kNone}, 1, 6, std::chrono::seconds(4)},
        // Back at the final poll: a fresh watch, and only its end sends the event.
        WatchCase{"back_at_the_final_poll", {kGame, kNone, kGame, kGame, kNone}, 1, 6, std::chrono::seconds(2)},
        // Two launches with allowMultiple share one watcher: one event after the last game ends.
        WatchCase{"two_games_one_watcher", {kGame, kBoth, kOther, kNone}, 2, 5, std::chrono::seconds(3)}),
    ql::test::case_name);

TEST(GameWatcherSync, SyncsTheLastLaunchedEnvironmentsOptionsBeforeTheEvent) {
  test::TempDir dir;
  auto app = std::make_shared<test::FakeApp>();
  app->env_vars().set("APPDATA", (dir / "appdata").string());
  app->set_app_data_dir(dir / "data");
  const auto beta = dir / "data" / "games" / "beta";
  std::filesystem::create_directories(beta);
  std::ofstream(beta / "game.exe") << "exe";
  std::ofstream(beta / ".gameopts") << "--lang=ja";
  app->capabilities().processes = std::make_shared<test::ScriptedProcessTable>(std::vector<Snapshot>{kGame, kNone});
  set_last_launched_env("beta");
  test::FakeWatcherClock clock;

  start_game_watcher(*app, clock);
  ASSERT_TRUE(test::wait_for_watchers());
  ASSERT_EQ(app->events().size(), 1u);
  EXPECT_EQ(load_settings(app->env()).game_language, "ja");
}

}  // namespace
}  // namespace ql

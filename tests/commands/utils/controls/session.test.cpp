#include "commands/utils/controls/session.hpp"
#include "lib/game_process_name.hpp"

#include <gtest/gtest.h>

#include "tests/support/controls_fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

using namespace std::chrono_literals;
using platform::HookVerdict;
using platform::InjectedKey;
using platform::KeyEvent;
using platform::PadButton;
using platform::PadEvent;

GameBindings default_game() {
  test::TempDir empty;
  return read_game_bindings(empty.path());
}

InjectedKey down(std::uint8_t code, bool extended = false) { return {code, extended, false, kInjectedTag}; }
InjectedKey up(std::uint8_t code, bool extended = false) { return {code, extended, true, kInjectedTag}; }

struct TablesCase {
  std::string name;
  ControlsSettings controls;
  RemapTables expected;
};

TEST(RemapTables, FollowTheBindingsAndTheGamesMainKeys) {
  const std::vector<TablesCase> cases = {
      {"A on Space: Space presses KeyC", {{{"A", "Space"}}, {}, {}}, {{{0x39, 0x2E}}, {}}},
      {"UP on Insert: extended to extended", {{{"UP", "Insert"}}, {}, {}}, {{{0xE052, 0xE048}}, {}}},
      {"the main key itself is no remap", {{{"A", "KeyC"}}, {}, {}}, {}},
      {"an unknown key is skipped", {{{"A", "F13"}}, {}, {}}, {}},
      {"an unknown action is skipped", {{{"JUMP", "Space"}}, {}, {}}, {}},
      {"the later action wins a key", {{{"A", "KeyQ"}, {"B", "KeyQ"}}, {}, {}}, {{{0x10, 0x2D}}, {}}},
      {"buttons the file carries are not served", {{}, {{"A", "south"}, {"B", "rs"}}, {}}, {}},
      {"triggers and d-pad are served",
       {{}, {{"A", "lt"}, {"UP", "dpad_up"}, {"X", "rt"}}, {}},
       {{}, {{"dpad_up", 0xE048}, {"lt", 0x2E}, {"rt", 0x2F}}}},
  };
  const GameBindings game = default_game();
  for (const auto& c : cases) EXPECT_EQ(build_remap_tables(c.controls, game), c.expected) << c.name;

  GameBindings keyless = game;
  keyless["A"].keys.clear();
  EXPECT_EQ(build_remap_tables({{{"A", "Space"}}, {{"A", "lt"}}, {}}, keyless), RemapTables{});
}

TEST(GameProcessName, MatchesIgnoringAsciiCaseOnly) {
  for (const auto& [name, expected] : std::vector<std::pair<std::string, bool>>{{"rubyw.exe", true},
                                                                                {"RUBYW.EXE", true},
                                                                                {"RubyW.Exe", true},
                                                                                {"rubyw.exe ", false},
                                                                                {"ruby.exe", false},
                                                                                {"rubyw", false},
                                                                                {"xrubyw.exe", false},
                                                                                {"", false}}) {
    EXPECT_EQ(is_game_process_name(name), expected) << name;
  }
}

// One step of the remapper's event table: an event, who owns the foreground at that moment, and what
// comes out.
struct KeyStep {
  std::string what;
  KeyEvent event;
  std::uint32_t foreground;
  HookVerdict verdict;
  std::vector<InjectedKey> injected;
};

KeyEvent press(std::uint32_t scan, bool extended = false) { return {scan, extended, false, false, 0}; }
KeyEvent release(std::uint32_t scan, bool extended = false) { return {scan, extended, false, true, 0}; }

TEST(KeyboardRemapper, EventTable) {
  constexpr std::uint32_t kGame = 42;
  constexpr std::uint32_t kOther = 7;
  KeyEvent injected = press(0x39);
  injected.injected = true;
  KeyEvent tagged = press(0x39);
  tagged.extra_info = kInjectedTag;
  const std::vector<KeyStep> steps = {
      {"an unmapped key passes", press(0x1E), kGame, HookVerdict::Pass, {}},
      {"Space in the game becomes KeyC", press(0x39), kGame, HookVerdict::Swallow, {down(0x2E)}},
      {"auto-repeat after the game lost the foreground", press(0x39), kOther, HookVerdict::Swallow, {down(0x2E)}},
      {"released elsewhere, still as KeyC", release(0x39), kOther, HookVerdict::Swallow, {up(0x2E)}},
      {"a press elsewhere passes", press(0x39), kOther, HookVerdict::Pass, {}},
      {"and so does its release", release(0x39), kGame, HookVerdict::Pass, {}},
      {"nobody in the foreground", press(0x39), 0, HookVerdict::Pass, {}},
      {"injected events pass", injected, kGame, HookVerdict::Pass, {}},
      {"our own tag passes", tagged, kGame, HookVerdict::Pass, {}},
      {"Insert carries the extended flag", press(0x52, true), kGame, HookVerdict::Swallow, {down(0x48, true)}},
      {"the low byte names the key", release(0x152, true), kGame, HookVerdict::Swallow, {up(0x48, true)}},
      {"Insert without the flag is another key", press(0x52), kGame, HookVerdict::Pass, {}},
  };
  GamePids pids;
  pids.replace({kGame});
  KeyboardRemapper remapper(pids);
  remapper.set_table({{0x39, 0x2E}, {0xE052, 0xE048}});
  test::SettableForeground foreground;
  test::RecordingInjector injector;
  for (const auto& step : steps) {
    foreground.set(step.foreground);
    injector.clear();
    EXPECT_EQ(remapper.on_key(step.event, &foreground, &injector), step.verdict) << step.what;
    EXPECT_EQ(injector.keys(), step.injected) << step.what;
  }
  EXPECT_TRUE(remapper.held_targets().empty());
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    backends_.hook = hook_;
    backends_.injector = injector_;
    backends_.foreground = foreground_;
    backends_.pads = pads_;
    backends_.list_game_pids = [this] {
      ++pid_lists_;
      return std::vector<std::uint32_t>{kGame};
    };
    backends_.idle_sleep = 1ms;
    backends_.pad_wait = 1ms;
    backends_.pid_refresh = 0ms;
    pads_->wait_really(true);
  }
  ~SessionTest() override {
    sessions_.end();
    EXPECT_TRUE(sessions_.wait_for_threads(10s));
    EXPECT_EQ(hook_->installed(), 0);
  }
  // Waits until the worker has taken the game's process list in at least once: the list is counted
  // when it is asked for and taken in after, so the worker has taken the first in once it asks again.
  void wait_for_pids() {
    for (int i = 0; i < 10'000 && pid_lists_.load() < 2; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(pid_lists_.load(), 2) << "waited 10 s for the worker to ask for the game's processes twice";
  }

  static constexpr std::uint32_t kGame = 4242;
  std::shared_ptr<test::ScriptedHook> hook_ = std::make_shared<test::ScriptedHook>();
  std::shared_ptr<test::RecordingInjector> injector_ = std::make_shared<test::RecordingInjector>();
  std::shared_ptr<test::SettableForeground> foreground_ = std::make_shared<test::SettableForeground>();
  std::shared_ptr<test::ScriptedPads> pads_ = std::make_shared<test::ScriptedPads>();
  std::atomic<int> pid_lists_{0};
  SessionBackends backends_;
  ControlsSessions sessions_;
  GameBindings game_ = default_game();
};

TEST_F(SessionTest, NoRemapsStartNothing) {
  sessions_.start({{{"A", "KeyC"}}, {{"A", "south"}, {"B", "rs"}}, {}}, game_, backends_);
  EXPECT_FALSE(sessions_.in_force());
  EXPECT_TRUE(sessions_.wait_for_threads(0ms));
  EXPECT_EQ(hook_->installs(), 0);
}

TEST_F(SessionTest, KeysAreServedThroughTheHookThreadAndReleasedAscendingAtTheEnd) {
  foreground_->set(kGame);
  sessions_.start({{{"A", "Space"}, {"B", "KeyQ"}, {"UP", "Insert"}}, {}, {}}, game_, backends_);
  ASSERT_TRUE(sessions_.in_force());
  ASSERT_TRUE(hook_->wait_installed());
  wait_for_pids();
  EXPECT_EQ(pads_->opens(), 0);  // no pad remaps: the worker runs without pads

  EXPECT_EQ(hook_->send(press(0x52, true)), HookVerdict::Swallow);  // Insert -> ArrowUp
  EXPECT_EQ(hook_->send(press(0x39)), HookVerdict::Swallow);        // Space -> KeyC
  EXPECT_EQ(hook_->send(press(0x10)), HookVerdict::Swallow);        // KeyQ -> KeyX
  EXPECT_EQ(hook_->send(press(0x1E)), HookVerdict::Pass);
  EXPECT_EQ(injector_->keys(), (std::vector<InjectedKey>{down(0x48, true), down(0x2E), down(0x2D)}));

  injector_->clear();
  sessions_.end();
  EXPECT_FALSE(sessions_.in_force());
  // Held sources in ascending order: KeyQ (0x10), Space (0x39), Insert (0xE052).
  EXPECT_EQ(injector_->keys(), (std::vector<InjectedKey>{up(0x2D), up(0x2E), up(0x48, true)}));
  EXPECT_TRUE(sessions_.wait_for_threads(10s));
  EXPECT_EQ(hook_->installed(), 0);
  EXPECT_EQ(hook_->quits_posted(), 1);
  EXPECT_EQ(hook_->send(press(0x39)), std::nullopt);  // no hook is left
}

TEST_F(SessionTest, ASecondStartIsIgnoredUntilTheFirstEnds) {
  foreground_->set(kGame);
  sessions_.start({{{"A", "Space"}}, {}, {}}, game_, backends_);
  ASSERT_TRUE(hook_->wait_installed());
  sessions_.start({{{"A", "KeyJ"}}, {}, {}}, game_, backends_);
  EXPECT_EQ(hook_->installs(), 1);
  wait_for_pids();
  EXPECT_EQ(hook_->send(press(0x24)), HookVerdict::Pass);  // KeyJ is not remapped
  EXPECT_EQ(hook_->send(press(0x39)), HookVerdict::Swallow);
  sessions_.end();
  ASSERT_TRUE(sessions_.wait_for_threads(10s));

  sessions_.start({{{"A", "KeyJ"}}, {}, {}}, game_, backends_);
  ASSERT_TRUE(hook_->wait_installed());
  EXPECT_EQ(hook_->installs(), 2);
}

TEST_F(SessionTest, AnEndRightAfterTheStartLeavesNoHookAndNoThread) {
  for (int round = 0; round < 20; ++round) {
    sessions_.start({{{"A", "Space"}}, {{"A", "lt"}}, {}}, game_, backends_);
    sessions_.end();
    ASSERT_TRUE(sessions_.wait_for_threads(10s)) << round;
    ASSERT_EQ(hook_->installed(), 0) << round;
  }
  // Ended while the hook was going in: the thread takes it out again without running its loop.
  hook_->hold_install();
  sessions_.start({{{"A", "Space"}}, {}, {}}, game_, backends_);
  const int loops = hook_->loops();
  sessions_.end();
  hook_->release_install();
  ASSERT_TRUE(sessions_.wait_for_threads(10s));
  EXPECT_EQ(hook_->installed(), 0);
  EXPECT_EQ(hook_->loops(), loops);
}

TEST_F(SessionTest, AHookThatCannotBeInstalledIsReportedAndTheWorkerRunsOn) {
  hook_->fail_install(true);
  testing::internal::CaptureStderr();
  sessions_.start({{{"A", "Space"}}, {}, {}}, game_, backends_);
  wait_for_pids();
  sessions_.end();
  ASSERT_TRUE(sessions_.wait_for_threads(10s));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "controls: keyboard hook unavailable\n");
}

TEST_F(SessionTest, AThreadThatCannotBeCreatedIsLoggedAndTheStartReturns) {
  backends_.spawn_thread = [](std::function<void()>) { return false; };
  testing::internal::CaptureStderr();
  sessions_.start({{{"A", "Space"}}, {{"A", "lt"}}, {}}, game_, backends_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "controls: failed to spawn thread\ncontrols: failed to spawn thread\n");
  EXPECT_TRUE(sessions_.in_force());
  EXPECT_TRUE(sessions_.wait_for_threads(0ms));
}

TEST_F(SessionTest, PadPressesCountOnlyInsideTheGame) {
  sessions_.start({{}, {{"A", "lt"}, {"UP", "dpad_up"}}, {}}, game_, backends_);
  wait_for_pids();
  const auto event = [](PadEvent::Kind kind, PadButton button) { return PadEvent{kind, button}; };
  using K = PadEvent::Kind;

  foreground_->set(99);  // outside the game: neither the press nor its release injects
  pads_->push(event(K::Pressed, PadButton::LeftTrigger));
  ASSERT_TRUE(pads_->wait_drained());
  foreground_->set(kGame);
  pads_->push(event(K::Released, PadButton::LeftTrigger));
  ASSERT_TRUE(pads_->wait_drained());
  EXPECT_TRUE(injector_->keys().empty());

  pads_->push(event(K::Pressed, PadButton::LeftTrigger));
  pads_->push(event(K::Pressed, PadButton::LeftTrigger));  // already held: nothing more
  pads_->push(event(K::Pressed, PadButton::South));        // carried by the file, not served here
  pads_->push(event(K::Other, PadButton::DpadUp));
  pads_->push(event(K::Released, PadButton::LeftTrigger));
  pads_->push(event(K::Pressed, PadButton::DpadUp));
  ASSERT_TRUE(pads_->wait_drained());
  EXPECT_EQ(injector_->keys(), (std::vector<InjectedKey>{down(0x2E), up(0x2E), down(0x48, true)}));
  EXPECT_EQ(pads_->opens(), 1);

  // The worker lets go of its own held key when the session ends.
  injector_->clear();
  sessions_.end();
  ASSERT_TRUE(sessions_.wait_for_threads(10s));
  EXPECT_EQ(injector_->keys(), (std::vector<InjectedKey>{up(0x48, true)}));
}

TEST_F(SessionTest, PadsThatCannotOpenLeaveTheWorkerIdle) {
  pads_->fail_open(true);
  sessions_.start({{}, {{"A", "lt"}}, {}}, game_, backends_);
  // The worker opens the pads after its first refresh of the process list.
  for (int i = 0; i < 10'000 && pads_->opens() == 0; ++i) std::this_thread::sleep_for(1ms);
  wait_for_pids();
  EXPECT_EQ(pads_->opens(), 1);
  EXPECT_EQ(pads_->waits(), 0);
  EXPECT_EQ(hook_->installs(), 0);  // no key is remapped: no hook thread
}

TEST_F(SessionTest, TheProcessListIsRefreshedOnThePadClock) {
  backends_.pid_refresh = 1000ms;
  backends_.pad_wait = 50ms;
  pads_->wait_really(false);  // the clock moves by each wait; no real time passes
  sessions_.start({{}, {{"A", "lt"}}, {}}, game_, backends_);
  wait_for_pids();
  // Each pass waits 50 ms of pad time: a refresh every 20 passes.
  for (int i = 0; i < 10'000 && pads_->waits() < 200; ++i) std::this_thread::sleep_for(1ms);
  sessions_.end();
  ASSERT_TRUE(sessions_.wait_for_threads(10s));
  const int waits = pads_->waits();
  ASSERT_GE(waits, 200);
  EXPECT_NEAR(pid_lists_.load(), 1 + waits / 20, 2);
}

}  // namespace
}  // namespace ql

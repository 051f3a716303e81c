// The controls session's Win32 back ends: the low-level keyboard hook with SendInput under Wine, the
// XInput slot polling on a scripted get-state function, and a whole session on the real back ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "commands/utils/controls/session.hpp"
#include "platform/foreground.hpp"
#include "platform/key_injector.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/pad_source.hpp"
#include "platform/windows/xinput_pads.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

using namespace std::chrono_literals;
using platform::HookVerdict;
using platform::KeyEvent;
using platform::windows::PadButtonEvent;
using platform::windows::PadState;
using platform::windows::XInputPads;

// Generous: the machine may be loaded, and Wine delivers hook calls through its server.
constexpr auto kLimit = 30s;

// The events a hook callback saw, for the test's thread to wait on.
class SeenKeys {
 public:
  void add(const KeyEvent& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  // The events once `count` have come; fewer when the limit passed first.
  std::vector<KeyEvent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kLimit, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyEvent> events_;
};

// One hook thread as the session runs it: queue, install, message loop until a quit, uninstall.
class HookThread {
 public:
  explicit HookThread(platform::KeyCallback on_key) : hook_(platform::make_keyboard_hook()) {
    std::promise<bool> installed;
    auto installed_future = installed.get_future();
    thread_ = std::thread([this, on_key = std::move(on_key), installed = std::move(installed)]() mutable {
      id_ = hook_->current_thread_id();
      hook_->prepare_queue();
      const bool ok = hook_->install(std::move(on_key));
      installed.set_value(ok);
      if (ok) hook_->run_message_loop();
      hook_->uninstall();
      ended_.set_value();
    });
    installed_ = installed_future.wait_for(kLimit) == std::future_status::ready && installed_future.get();
  }
  ~HookThread() {
    if (thread_.joinable()) quit();
  }
  bool installed() const { return installed_; }
  // Posts the quit and waits for the thread's end; false when it did not end in time.
  bool quit() {
    hook_->post_quit(id_);
    const bool ended = ended_future_.wait_for(kLimit) == std::future_status::ready;
    if (ended)
      thread_.join();
    else
      thread_.detach();
    return ended;
  }

 private:
  std::shared_ptr<platform::KeyboardHook> hook_;
  std::uint32_t id_ = 0;
  bool installed_ = false;
  std::promise<void> ended_;
  std::future<void> ended_future_ = ended_.get_future();
  std::thread thread_;
};

struct RoundTripCase {
  ScanCode target;
  bool key_up;
  std::uint32_t scan_code;
  bool extended;
};

TEST(WindowsKeyboardHook, InjectedKeysArriveMarkedAsOursAndTheThreadQuits) {
  SeenKeys seen;
  HookThread thread([&](const KeyEvent& event) {
    seen.add(event);
    return HookVerdict::Pass;
  });
  ASSERT_TRUE(thread.installed());
  const RoundTripCase cases[] = {
      {0x2E, false, 0x2E, false},
      {0x2E, true, 0x2E, false},
      {0xE048, false, 0x48, true},
      {0xE048, true, 0x48, true},
  };
  const auto injector = platform::make_key_injector();
  for (const auto& c : cases) injector->inject(injected_key(c.target, c.key_up));

  const auto events = seen.wait_for(std::size(cases));
  ASSERT_EQ(events.size(), std::size(cases));
  GamePids no_game;
  KeyboardRemapper remapper(no_game);
  remapper.set_table({{0x2E, 0x39}, {0xE048, 0xE052}});
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].scan_code & 0xFF, cases[i].scan_code);
    EXPECT_EQ(events[i].extended, cases[i].extended);
    EXPECT_EQ(events[i].key_up, cases[i].key_up);
    EXPECT_TRUE(events[i].injected);
    EXPECT_EQ(events[i].extra_info, kInjectedTag);
    // Ours, so never remapped again, even for a key the table remaps.
    EXPECT_EQ(remapper.on_key(events[i], nullptr, nullptr), HookVerdict::Pass);
  }
  EXPECT_TRUE(thread.quit());
}

TEST(WindowsKeyboardHook, ACallbackThatThrowsPassesTheEventOnAndTheHookLivesOn) {
  // Installed first, so called after ours: it sees what our hook passes on.
  SeenKeys next_hook;
  HookThread witness([&](const KeyEvent& event) {
    next_hook.add(event);
    return HookVerdict::Pass;
  });
  ASSERT_TRUE(witness.installed());
  SeenKeys seen;
  std::atomic<int> calls{0};
  HookThread thread([&](const KeyEvent& event) -> HookVerdict {
    if (calls.fetch_add(1) == 0) throw std::runtime_error("the remapper failed");
    seen.add(event);
    return HookVerdict::Pass;
  });
  ASSERT_TRUE(thread.installed());
  const auto injector = platform::make_key_injector();
  injector->inject(injected_key(0x39, false));
  injector->inject(injected_key(0x39, true));
  const auto events = seen.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].key_up) << "the release after the failed press still reaches the hook";
  const auto passed_on = next_hook.wait_for(2);
  ASSERT_EQ(passed_on.size(), 2u) << "the press that failed went on to the next hook too";
  EXPECT_FALSE(passed_on[0].key_up);
  EXPECT_TRUE(thread.quit());
  EXPECT_TRUE(witness.quit());
}

// The real hook, as the session installs it, with the verdicts the session's callback gave.
class WatchedHook final : public platform::KeyboardHook {
 public:
  std::uint32_t current_thread_id() override { return real_->current_thread_id(); }
  void prepare_queue() override { real_->prepare_queue(); }
  bool install(platform::KeyCallback on_key) override {
    const bool ok = real_->install([this, on_key = std::move(on_key)](const KeyEvent& event) {
      const HookVerdict verdict = on_key(event);
      if (verdict == HookVerdict::Pass) passed.add(event);
      return verdict;
    });
    installed.set_value(ok);
    return ok;
  }
  void run_message_loop() override { real_->run_message_loop(); }
  void uninstall() override {
    real_->uninstall();
    uninstalled = true;
  }
  bool post_quit(std::uint32_t thread_id) override { return real_->post_quit(thread_id); }

  SeenKeys passed;
  std::promise<bool> installed;
  std::atomic<bool> uninstalled{false};

 private:
  std::shared_ptr<platform::KeyboardHook> real_ = platform::make_keyboard_hook();
};

TEST(WindowsControlsSession, RunsOnTheWin32BackEndsAndEndsWithEveryThreadGone) {
  test::TempDir empty;
  const GameBindings game = read_game_bindings(empty.path());
  const ControlsSettings controls{{{"A", "Space"}}, {{"X", "lt"}}, {}};

  auto hook = std::make_shared<WatchedHook>();
  auto installed = hook->installed.get_future();
  SessionBackends backends;
  backends.hook = hook;
  backends.injector = platform::make_key_injector();
  backends.foreground = platform::make_foreground();
  backends.pads = platform::make_pad_source();
  std::atomic<int> refreshes{0};
  backends.list_game_pids = [&refreshes] {
    ++refreshes;
    return std::vector<std::uint32_t>{};
  };
  backends.idle_sleep = 20ms;
  backends.pad_wait = 20ms;
  backends.pid_refresh = 50ms;

  ControlsSessions sessions;
  sessions.start(controls, game, backends);
  ASSERT_TRUE(sessions.in_force());
  ASSERT_EQ(installed.wait_for(kLimit), std::future_status::ready);
  ASSERT_TRUE(installed.get()) << "the low-level hook installs under Wine";

  // Nobody's window is the game's: the session passes our own key on untouched.
  backends.injector->inject(injected_key(0x39, false));
  backends.injector->inject(injected_key(0x39, true));
  const auto passed = hook->passed.wait_for(2);
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_EQ(passed[0].extra_info, kInjectedTag);

  sessions.end();
  EXPECT_FALSE(sessions.in_force());
  EXPECT_TRUE(sessions.wait_for_threads(kLimit)) << "the hook thread and the pad worker have ended";
  EXPECT_TRUE(hook->uninstalled.load());
  EXPECT_GE(refreshes.load(), 1) << "the worker asked for the game's process ids";
}

// The pad worker polls every few milliseconds for the whole game session: only connected slots are
// asked each time.
TEST(WindowsPads, AnEmptySlotIsAskedAgainAboutOnceASecondAConnectedOneEveryPoll) {
  std::array<int, platform::windows::kPadSlots> calls{};
  XInputPads::Clock::time_point now{};
  XInputPads pads(
      [&](int slot) -> std::optional<PadState> {
        ++calls[slot];
        if (slot == 1) return PadState{};
        return std::nullopt;
      },
      [&] { return now; });
  for (int poll = 0; poll < 1250; ++poll) {  // ten seconds at 8 ms
    pads.poll();
    now += 8ms;
  }
  EXPECT_EQ(calls[1], 1250);
  for (int slot : {0, 2, 3}) {
    SCOPED_TRACE(slot);
    EXPECT_GE(calls[slot], 10);
    EXPECT_LE(calls[slot], 11);
  }
}

TEST(WindowsPads, AnUnpluggedPadIsReleasedAtOnceAndANewOneIsSeenWithinASecond) {
  std::array<std::optional<PadState>, platform::windows::kPadSlots> states{};
  states[0] = PadState{0x1000, 0, 0};  // south held
  XInputPads::Clock::time_point now{};
  XInputPads pads([&](int slot) { return states[slot]; }, [&] { return now; });
  EXPECT_EQ(pads.poll(), (std::vector<PadButtonEvent>{{0, "south", true}}));

  now += 8ms;
  states[0].reset();
  EXPECT_EQ(pads.poll(), (std::vector<PadButtonEvent>{{0, "south", false}}));

  // Plugged into slot 3, which was found empty at the first poll.
  now += 8ms;
  states[3] = PadState{0x0001, 0, 0};
  std::vector<PadButtonEvent> seen;
  const auto plugged = now;
  while (seen.empty() && now - plugged <= 1'100ms) {
    seen = pads.poll();
    now += 8ms;
  }
  EXPECT_EQ(seen, (std::vector<PadButtonEvent>{{3, "dpad_up", true}}));
  EXPECT_EQ(pads.connected_names(), std::vector<std::string>{"Xbox Controller"});
}

}  // namespace
}  // namespace ql

namespace ql::platform::windows {
namespace {

struct TriggerStep {
  std::uint8_t value;
  std::vector<PadButtonEvent> events;
};

TEST(WindowsInput, TriggersPressAt191AndReleaseBelow166) {
  const TriggerStep steps[] = {
      {190, {}},
      {191, {{0, "lt", true}}},
      {200, {}},
      {166, {}},  // still held: not below 166
      {165, {{0, "lt", false}}},
      {190, {}},  // released triggers need 191 again
      {255, {{0, "lt", true}}},
      {0, {{0, "lt", false}}},
  };
  PadTracker tracker;
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.value));
    EXPECT_EQ(tracker.update(0, PadState{0, step.value, 0}), step.events);
  }
}
TEST(WindowsInput, PadButtonsBecomeNamedPressesAndReleasesPerSlot) {
  PadTracker tracker;
  EXPECT_FALSE(tracker.connected(2));
  const std::vector<PadButtonEvent> pressed = {{2, "south", true}, {2, "rt", true}, {2, "dpad_up", true}};
  EXPECT_EQ(tracker.update(2, PadState{0x1000 | 0x0001, 0, 255}), pressed);
  EXPECT_TRUE(tracker.connected(2));
  EXPECT_TRUE(tracker.update(1, PadState{0, 0, 0}).empty()) << "another slot keeps its own state";
  EXPECT_EQ(tracker.update(2, PadState{0x0001 | 0x8000, 0, 255}),
            (std::vector<PadButtonEvent>{{2, "south", false}, {2, "north", true}}));
  EXPECT_TRUE(tracker.update(2, PadState{0x0001 | 0x8000 | 0x0400, 0, 255}).empty()) << "unnamed bits are ignored";
  // Unplugged: everything held is released.
  EXPECT_EQ(tracker.update(2, std::nullopt),
            (std::vector<PadButtonEvent>{{2, "north", false}, {2, "rt", false}, {2, "dpad_up", false}}));
  EXPECT_FALSE(tracker.connected(2));
  EXPECT_TRUE(tracker.update(4, PadState{0x1000, 0, 0}).empty()) << "XInput has slots 0-3 only";
}

struct ButtonName {
  std::uint16_t bit;
  const char* name;
};

TEST(WindowsInput, EveryXInputButtonHasItsName) {
  const ButtonName cases[] = {
      {0x1000, "south"},   {0x2000, "east"},      {0x4000, "west"},      {0x8000, "north"},      {0x0100, "lb"},
      {0x0200, "rb"},      {0x0020, "back"},      {0x0010, "start"},     {0x0040, "ls"},         {0x0080, "rs"},
      {0x0001, "dpad_up"}, {0x0002, "dpad_down"}, {0x0004, "dpad_left"}, {0x0008, "dpad_right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PadTracker tracker;
    EXPECT_EQ(tracker.update(3, PadState{c.bit, 0, 0}), (std::vector<PadButtonEvent>{{3, c.name, true}}));
  }
}

}  // namespace
}  // namespace ql::platform::windows

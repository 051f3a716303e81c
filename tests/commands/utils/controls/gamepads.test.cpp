#include "commands/utils/controls/gamepads.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/event_device_pads.hpp"
#include "tests/support/controls_fakes.hpp"
#include "tests/support/fake_app.hpp"

namespace ql {
namespace {

using namespace std::chrono_literals;

TEST(GamepadList, NamesTheConnectedPadsInOrder) {
  struct Case {
    std::string name;
    bool fail_open;
    std::vector<platform::PadInfo> pads;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no pad", false, {}, {}},
      {"two pads",
       false,
       {{"Xbox Controller", true}, {"Xbox Controller", true}},
       {"Xbox Controller", "Xbox Controller"}},
      {"an unplugged pad is left out", false, {{"One", true}, {"Gone", false}, {"Two", true}}, {"One", "Two"}},
      {"pads that cannot be opened", true, {{"One", true}}, {}},
  };
  for (const auto& c : cases) {
    auto pads = std::make_shared<test::ScriptedPads>();
    pads->fail_open(c.fail_open);
    pads->set_pads(c.pads);
    test::FakeApp app;
    app.capabilities().pads = pads;
    auto names = list_gamepads(app).wait();
    ASSERT_TRUE(names) << c.name;
    EXPECT_EQ(*names, c.expected) << c.name;
    // The pads are given 150 ms of their own clock, in waits of at most 30 ms.
    if (!c.fail_open) {
      EXPECT_EQ(pads->waits(), 5) << c.name;
    }
  }
  test::FakeApp without_pads;
  without_pads.capabilities().pads = nullptr;
  EXPECT_EQ(list_gamepads(without_pads).wait(), std::vector<std::string>{});
}

// Calls that come while an enumeration runs take its answer; a call after it ended opens the pads anew.
TEST(GamepadList, CallsDuringAnEnumerationShareItsAnswer) {
  auto pads = std::make_shared<test::ScriptedPads>();
  pads->set_pads({{"One", true}});
  pads->hold_opens(true);
  test::FakeApp app;
  app.capabilities().pads = pads;
  std::vector<Later<std::vector<std::string>>> calls;
  calls.push_back(list_gamepads(app));
  ASSERT_TRUE(pads->wait_opens(1));
  for (int i = 0; i < 5; ++i) calls.push_back(list_gamepads(app));
  pads->set_pads({{"One", true}, {"Two", true}});  // read once the pads are open: every call sees both
  pads->hold_opens(false);
  for (auto& call : calls) {
    const auto names = std::move(call).wait();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"One", "Two"}));
  }
  EXPECT_EQ(pads->opens(), 1);

  pads->set_pads({{"Three", true}});
  EXPECT_EQ(list_gamepads(app).wait(), std::vector<std::string>{"Three"});
  EXPECT_EQ(pads->opens(), 2);
}

// A run time whose blocking pool drops its work, so the task ends without a result.
class DroppingRuntime final : public TaskRuntime {
 public:
  void spawn(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()>) override {}
};

TEST(GamepadList, AFailingTaskIsAnIoError) {
  test::FakeApp app;
  app.set_runtime(std::make_unique<DroppingRuntime>());
  const auto names = list_gamepads(app).wait();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().kind, ErrorKind::Io);
  EXPECT_FALSE(names.error().message.empty());
}

TEST(EventDevicePads, AFolderWithoutPadsHasNone) {
  test::TempDir dir;
  std::ofstream(dir / "event0") << "not a device";
  std::ofstream(dir / "mouse0") << "";
  for (const auto& folder : {dir.path(), dir / "missing"}) {
    auto pads = platform::make_event_device_pads(folder);
    auto connection = pads->open();
    ASSERT_TRUE(connection) << folder;
    EXPECT_TRUE(connection->pads().empty()) << folder;
    EXPECT_FALSE(connection->next_event(1ms)) << folder;
    EXPECT_EQ(enumerate_gamepads(pads.get(), 3ms, 1ms), std::vector<std::string>{}) << folder;
  }
}

}  // namespace
}  // namespace ql

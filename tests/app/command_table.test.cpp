#include "app/command_table.hpp"

#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lib/folder_lock.hpp"
#include "lib/operation_flags.hpp"
#include "lib/settings_store.hpp"
#include "tests/support/controls_fakes.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/page_call.hpp"

namespace ql {
namespace {

using nlohmann::json;

class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() { app_->env_vars().set("APPDATA", dir_.path().string()); }

  test::PageReply call(const std::string& name, json args = json::object()) {
    return test::call_as_page(app_, name, std::move(args));
  }

  test::TempDir dir_;
  std::shared_ptr<test::FakeApp> app_ = std::make_shared<test::FakeApp>();
};

TEST_F(CommandTableTest, RowNamesAreUniqueAndSnakeCase) {
  std::set<std::string_view> seen;
  for (const auto& row : command_table()) {
    EXPECT_TRUE(seen.insert(row.name).second) << "twice: " << row.name;
    EXPECT_FALSE(row.name.empty());
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << row.name;
    EXPECT_TRUE(row.run) << row.name;
  }
  EXPECT_TRUE(seen.contains("cancel_download"));
  EXPECT_TRUE(seen.contains("get_gpu_preference"));
  EXPECT_TRUE(seen.contains("set_gpu_preference"));
}

TEST_F(CommandTableTest, OnlyExactNamesAreHandled) {
  for (const std::string& name :
       std::vector<std::string>{"Get_gpu_preference", "get_gpu_preference ", "GET_GPU_PREFERENCE", "", "plugin:x|y",
                                "plugin:event|listen", "get_gpu"}) {
    test::ReplySlot slot;
    Request request = test::make_request(name, json::object(), slot, app_);
    EXPECT_FALSE(invoke_handler(request)) << name;
    EXPECT_TRUE(request.resolver.pending()) << name;
  }
}

TEST_F(CommandTableTest, CancelDownloadSetsTheFlagWhetherOrNotADownloadRuns) {
  auto& cancelled = operation_flags().download_cancelled;
  cancelled = false;
  for (int i = 0; i < 2; ++i) {
    const auto reply = call("cancel_download");
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_TRUE(cancelled);
  }
  EXPECT_FALSE(operation_flags().download_in_progress) << "cancel touches nothing else";
  cancelled = false;
}

// Pad lists in flight by the hundred share one enumeration, so the short blocking work of another
// command (the running check's scan) is not queued behind them.
TEST_F(CommandTableTest, GamepadListsInFlightDoNotHoldBackTheRunningCheck) {
  auto pads = std::make_shared<test::ScriptedPads>();
  pads->set_pads({{"Pad One", true}});
  pads->hold_opens(true);
  app_->capabilities().pads = pads;
  app_->capabilities().processes = std::make_shared<test::ScriptedProcessTable>();
  constexpr int kLists = 400;
  std::vector<std::unique_ptr<test::ReplySlot>> lists;
  for (int i = 0; i < kLists; ++i) {
    lists.push_back(std::make_unique<test::ReplySlot>());
    Request request = test::make_request("list_gamepads", json::object(), *lists.back(), app_);
    ASSERT_TRUE(invoke_handler(request));
  }
  ASSERT_TRUE(pads->wait_opens(1));

  test::ReplySlot check;
  Request request = test::make_request("is_game_running", json::object(), check, app_);
  ASSERT_TRUE(invoke_handler(request));
  const auto running = check.wait(std::chrono::seconds(20));
  pads->hold_opens(false);
  EXPECT_TRUE(running) << "the check waited behind the pad lists";
  if (running) {
    EXPECT_TRUE(running->ok);
    EXPECT_EQ(running->value, false);
  }

  for (const auto& list : lists) {
    const auto reply = list->wait(std::chrono::seconds(20));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, json::array({"Pad One"}));
  }
  EXPECT_EQ(pads->opens(), 1) << "every list in flight took the one enumeration's answer";
}

TEST_F(CommandTableTest, GpuPreferenceRoundTrip) {
  EXPECT_EQ(call("get_gpu_preference").value, json(false));
  const auto set = call("set_gpu_preference", {{"enabled", true}});
  EXPECT_TRUE(set.ok);
  EXPECT_TRUE(set.value.is_null());
  EXPECT_EQ(call("get_gpu_preference").value, json(true));
  EXPECT_TRUE(load_settings(app_->env()).gpu_dedicated);

  const auto bad = call("set_gpu_preference", {{"enabled", "yes"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, json("invalid args `enabled` for command `set_gpu_preference`: invalid type: string \"yes\", "
                            "expected a boolean"));
  EXPECT_EQ(call("get_gpu_preference").value, json(true)) << "a refused call changes nothing";
}

TEST_F(CommandTableTest, GpuPreferenceWithUnreadableOrUnreachableSettings) {
  std::filesystem::create_directories(dir_.path() / "com.quillomarch.launcher");
  std::ofstream(dir_.path() / "com.quillomarch.launcher" / "launcher_settings.json") << R"({"gpu_dedicated": 1})";
  const auto unreadable = call("get_gpu_preference");
  EXPECT_TRUE(unreadable.ok);
  EXPECT_EQ(unreadable.value, json(false));

  app_->env_vars().unset("APPDATA");
  const auto set = call("set_gpu_preference", {{"enabled", true}});
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.value.dump(), R"({"kind":"io","message":"APPDATA is not defined"})");
}

// The controls and installation rows as the page calls them: each row reads its arguments under the
// page's keys and hands them to its body in order. Run in order against one settings file.
struct PageCase {
  const char* what;
  const char* command;
  json args;
  bool ok;
  const char* pointer;  // the part of the answer compared
  json expected;
};

// The sync commands that change settings run on the event-loop thread: while another launcher holds
// the settings, they give up after the event loop's short wait, not the general one.
TEST_F(CommandTableTest, SyncSettingChangesWaitOnlyTheEventLoopsShortBound) {
  app_->timings_mut().settings_lock_wait = Millis(86'400'000);
  app_->timings_mut().settings_lock_wait_event_loop = Millis(5);
  app_->set_app_data_dir(dir_.path() / "data");  // set_control_binding reads the environment's folder
  const auto folder = settings_path(app_->env())->parent_path();
  std::filesystem::create_directories(folder);
  auto other_launcher = FolderLock::acquire(folder, Millis(0));
  ASSERT_TRUE(other_launcher.has_value());
  const std::pair<const char*, json> calls[] = {
      {"set_gpu_preference", {{"enabled", true}}},
      {"set_pad_style", {{"style", "switch"}}},
      {"reset_controls", {{"env", "stable"}}},
      {"set_control_binding", {{"env", "beta"}, {"device", "keyboard"}, {"action", "A"}, {"value", "Space"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    // On a thread of its own, so that a wait of a day fails the test instead of hanging it.
    auto answer = std::make_shared<std::promise<test::PageReply>>();
    std::thread([app = app_, answer, cmd = std::string(name), body = args] {
      answer->set_value(test::call_as_page(app, cmd, body));
    }).detach();
    auto future = answer->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto reply = future.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.value.dump().find("Another launcher is using the settings"), std::string::npos) << reply.value;
  }
}

TEST_F(CommandTableTest, ControlsAndInstallRowsReadThePagesKeys) {
  app_->set_app_data_dir(dir_.path() / "data");
  const json untouched = {{"keyboard", json::object()}, {"gamepad", json::object()}, {"pad_style", nullptr}};
  const json unknown_env = {{"kind", "invalid_env"}, {"message", "Unknown environment"}};
  const std::vector<PageCase> cases = {
      {"nothing stored", "get_controls", {{"env", "stable"}}, true, "/custom", untouched},
      {"env is read", "get_controls", {{"env", "alpha"}}, false, "", unknown_env},
      {"env must be text",
       "get_controls",
       {{"env", 5}},
       false,
       "",
       "invalid args `env` for command `get_controls`: invalid type: integer `5`, expected a string"},
      {"binding in argument order",
       "set_control_binding",
       {{"env", "beta"}, {"device", "keyboard"}, {"action", "A"}, {"value", "Space"}},
       true,
       "/custom/keyboard",
       {{"A", "Space"}}},
      {"device is required",
       "set_control_binding",
       {{"env", "beta"}, {"action", "A"}, {"value", "Space"}},
       false,
       "",
       "invalid args `device` for command `set_control_binding`: missing field `device`"},
      {"style is read", "set_pad_style", {{"style", "Xbox"}}, false, "/code", "UNKNOWN_STYLE"},
      {"style is stored", "set_pad_style", {{"style", "switch"}}, true, "", nullptr},
      {"reset keeps the style",
       "reset_controls",
       {{"env", "stable"}},
       true,
       "/custom",
       {{"keyboard", json::object()}, {"gamepad", json::object()}, {"pad_style", "switch"}}},
      {"install info reads env", "get_install_info", {{"env", "alpha"}}, false, "", unknown_env},
      {"update check reads env", "check_update_env", {{"env", "alpha"}, {"version", "1.0.0"}}, false, "", unknown_env},
      {"version is required",
       "check_update_env",
       {{"env", "stable"}},
       false,
       "",
       "invalid args `version` for command `check_update_env`: missing field `version`"},
      {"uninstall reads env", "uninstall_game", {{"env", "alpha"}}, false, "", unknown_env},
      {"path must be text",
       "resolve_install_dir",
       {{"path", true}},
       false,
       "",
       "invalid args `path` for command `resolve_install_dir`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.what << ": " << reply.value.dump();
    const auto pointer = PageValue::json_pointer(c.pointer);
    ASSERT_TRUE(reply.value.contains(pointer)) << c.what << ": " << reply.value.dump();
    EXPECT_EQ(json::parse(reply.value.at(pointer).dump()), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace ql

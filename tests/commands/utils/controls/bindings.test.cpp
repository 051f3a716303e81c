#include "commands/utils/controls/bindings.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/fake_app.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;

GameBindings default_game() {
  test::TempDir empty;
  return read_game_bindings(empty.path());
}

struct RuleCase {
  std::string name;
  ControlsSettings before;
  std::string device;
  std::string action;
  std::optional<std::string> value;
  std::optional<std::pair<std::string, std::string>> refusal;  // message, code
  Map keyboard_after;
  Map gamepad_after;
};

TEST(ControlBindingRule, AppliesOrRefusesInOrder) {
  const ControlsSettings none;
  const ControlsSettings space_on_a{{{"A", "Space"}}, {}, std::nullopt};
  const ControlsSettings east_on_a{{}, {{"A", "east"}}, std::nullopt};
  const ControlsSettings east_on_x{{}, {{"X", "east"}}, "xbox"};
  const std::vector<RuleCase> cases = {
      {"the main key is the game's own", none, "keyboard", "A", "KeyC", {}, {}, {}},
      {"a second game key is stored", none, "keyboard", "A", "Space", {}, {{"A", "Space"}}, {}},
      {"a key moves to the new action", space_on_a, "keyboard", "UP", "Space", {}, {{"UP", "Space"}}, {}},
      {"the game's own key drops another action's entry",
       space_on_a,
       "keyboard",
       "UP",
       "ArrowUp",
       {},
       {{"A", "Space"}},
       {}},
      {"a game button stores nothing", none, "gamepad", "A", "south", {}, {}, {}},
      {"another button is stored", none, "gamepad", "A", "east", {}, {}, {{"A", "east"}}},
      {"a button moves", east_on_a, "gamepad", "X", "east", {}, {}, {{"X", "east"}}},
      {"a button the game gives the action", east_on_x, "gamepad", "B", "east", {}, {}, {}},
      {"a trigger is stored", none, "gamepad", "A", "lt", {}, {}, {{"A", "lt"}}},
      {"null removes", space_on_a, "keyboard", "A", std::nullopt, {}, {}, {}},
      {"null without an entry", none, "keyboard", "A", std::nullopt, {}, {}, {}},
      {"null removes a pad entry", east_on_a, "gamepad", "A", std::nullopt, {}, {}, {}},
      {"pad action UP", none, "gamepad", "UP", "south", std::pair{"Unknown action", "UNKNOWN_ACTION"}, {}, {}},
      {"lower-case action", none, "keyboard", "up", "KeyW", std::pair{"Unknown action", "UNKNOWN_ACTION"}, {}, {}},
      {"Escape",
       space_on_a,
       "keyboard",
       "A",
       "Escape",
       std::pair{"Key not supported", "KEY_NOT_SUPPORTED"},
       {{"A", "Space"}},
       {}},
      {"key name case", none, "keyboard", "A", "keya", std::pair{"Key not supported", "KEY_NOT_SUPPORTED"}, {}, {}},
      {"a key not in the table",
       none,
       "keyboard",
       "A",
       "NumLock",
       std::pair{"Key not supported", "KEY_NOT_SUPPORTED"},
       {},
       {}},
      {"button name case",
       east_on_a,
       "gamepad",
       "A",
       "Start",
       std::pair{"Button not supported", "KEY_NOT_SUPPORTED"},
       {},
       {{"A", "east"}}},
      {"device before action", none, "mouse", "nothing", "x", std::pair{"Unknown device", "UNKNOWN_DEVICE"}, {}, {}},
      {"action before value",
       none,
       "keyboard",
       "JUMP",
       "Escape",
       std::pair{"Unknown action", "UNKNOWN_ACTION"},
       {},
       {}},
      {"device case", none, "Keyboard", "A", "KeyC", std::pair{"Unknown device", "UNKNOWN_DEVICE"}, {}, {}},
  };
  const GameBindings game = default_game();
  for (const auto& c : cases) {
    ControlsSettings controls = c.before;
    const auto outcome = apply_control_binding(controls, game, c.device, c.action, c.value);
    if (c.refusal) {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), controls_error(c.refusal->first, c.refusal->second)) << c.name;
      EXPECT_EQ(outcome.error().kind, ErrorKind::InvalidOption) << c.name;
      EXPECT_FALSE(outcome.error().status) << c.name;
      EXPECT_EQ(controls, c.before) << c.name;
    } else {
      EXPECT_TRUE(outcome) << c.name;
    }
    EXPECT_EQ(controls.keyboard, c.keyboard_after) << c.name;
    EXPECT_EQ(controls.gamepad, c.gamepad_after) << c.name;
    EXPECT_EQ(controls.pad_style, c.before.pad_style) << c.name;
  }
}

class BindingCommandsTest : public ::testing::Test {
 protected:
  BindingCommandsTest() {
    app_.env_vars().set("APPDATA", (dir_.path() / "appdata").string());
    app_.set_app_data_dir(dir_.path() / "data");
  }
  fs::path settings_file() const { return dir_.path() / "appdata/com.quillomarch.launcher/launcher_settings.json"; }
  std::string settings_text() const {
    std::ifstream in(settings_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir dir_;
  test::FakeApp app_;
};

TEST_F(BindingCommandsTest, GetControlsAnswersTheExactJsonWithNothingStored) {
  auto answer = get_controls(app_, "stable");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(),
            R"({"actions":["UP","DOWN","LEFT","RIGHT","A","B","X","Y"],"pad_actions":["A","B","X","Y"],)"
            R"("game":{"A":{"keys":["KeyC","Space","Enter","NumpadEnter"],"buttons":["south"]},)"
            R"("B":{"keys":["KeyX","Backspace","Escape","ShiftLeft"],"buttons":["east"]},)"
            R"("DOWN":{"keys":["ArrowDown","KeyS","Numpad2"],"buttons":[]},)"
            R"("LEFT":{"keys":["ArrowLeft","KeyA","Numpad4"],"buttons":[]},)"
            R"("RIGHT":{"keys":["ArrowRight","KeyD","Numpad6"],"buttons":[]},)"
            R"("UP":{"keys":["ArrowUp","KeyW","Numpad8"],"buttons":[]},)"
            R"("X":{"keys":["KeyV","Numpad3"],"buttons":["west"]},)"
            R"("Y":{"keys":["KeyB","Numpad1","ShiftRight"],"buttons":["north"]}},)"
            R"("custom":{"keyboard":{},"gamepad":{},"pad_style":null}})");
  EXPECT_FALSE(fs::exists(settings_file()));
  const auto unknown = get_controls(app_, "alpha");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), app_error(ErrorKind::InvalidEnv, "Unknown environment"));
}

TEST_F(BindingCommandsTest, ABindingIsStoredAndAnswered) {
  auto answer = set_control_binding(app_, "beta", "keyboard", "A", "Space");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["custom"].dump(), R"({"keyboard":{"A":"Space"},"gamepad":{},"pad_style":null})");
  EXPECT_EQ(load_settings(app_.env()).controls.keyboard, (Map{{"A", "Space"}}));
}

TEST_F(BindingCommandsTest, ARefusedChangeRewritesTheSameFileAndAnswersTheRefusal) {
  ASSERT_TRUE(set_control_binding(app_, "stable", "gamepad", "A", "east"));
  const std::string before = settings_text();
  fs::remove(settings_file());
  const auto refused = set_control_binding(app_, "stable", "gamepad", "A", "Start");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Button not supported");
  EXPECT_EQ(refused.error().code, "KEY_NOT_SUPPORTED");
  // The file was gone: the refused change wrote the defaults back, as the store does for any change.
  EXPECT_TRUE(fs::exists(settings_file()));
  ASSERT_TRUE(set_control_binding(app_, "stable", "gamepad", "A", "east"));
  EXPECT_EQ(settings_text(), before);
}

TEST_F(BindingCommandsTest, StoreFailuresAndEnvironmentsComeFirst) {
  const auto unknown_env = set_control_binding(app_, "alpha", "keyboard", "A", "Space");
  ASSERT_FALSE(unknown_env);
  EXPECT_EQ(unknown_env.error().kind, ErrorKind::InvalidEnv);
  EXPECT_FALSE(fs::exists(settings_file()));

  app_.env_vars().unset("APPDATA");
  const auto no_appdata = set_control_binding(app_, "stable", "mouse", "A", "Space");
  ASSERT_FALSE(no_appdata);
  EXPECT_EQ(no_appdata.error(), app_error(ErrorKind::Io, "APPDATA is not defined"));
  EXPECT_EQ(set_pad_style(app_, "xbox").error(), app_error(ErrorKind::Io, "APPDATA is not defined"));
  EXPECT_EQ(reset_controls(app_, "stable").error(), app_error(ErrorKind::Io, "APPDATA is not defined"));
}

TEST_F(BindingCommandsTest, PadStyleAndReset) {
  const auto wrong_case = set_pad_style(app_, "Xbox");
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error(), controls_error("Unknown controller style", "UNKNOWN_STYLE"));
  EXPECT_FALSE(fs::exists(settings_file()));
  ASSERT_TRUE(set_pad_style(app_, "switch"));
  EXPECT_EQ((*get_controls(app_, "stable"))["custom"]["pad_style"], "switch");

  ASSERT_TRUE(set_control_binding(app_, "stable", "keyboard", "A", "Space"));
  ASSERT_TRUE(set_control_binding(app_, "stable", "gamepad", "B", "lt"));
  // An unknown environment still resets, then fails.
  const auto reset = reset_controls(app_, "alpha");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message, "Unknown environment");
  const auto stored = load_settings(app_.env()).controls;
  EXPECT_EQ(stored, (ControlsSettings{{}, {}, "switch"}));
  EXPECT_EQ((*reset_controls(app_, "stable"))["custom"].dump(), R"({"keyboard":{},"gamepad":{},"pad_style":"switch"})");
}

TEST_F(BindingCommandsTest, TheGameFileDecidesWhatIsTheGamesOwn) {
  const fs::path saves = dir_.path() / "data/games/stable/Saves";
  fs::create_directories(saves);
  std::ofstream(saves / "input.json") << R"({"A":[18,2]})";
  // KeyS is A's main key in this environment only.
  auto stable = set_control_binding(app_, "stable", "keyboard", "A", "KeyS");
  ASSERT_TRUE(stable);
  EXPECT_EQ((*stable)["custom"]["keyboard"].dump(), "{}");
  auto beta = set_control_binding(app_, "beta", "keyboard", "A", "KeyS");
  ASSERT_TRUE(beta);
  EXPECT_EQ((*beta)["custom"]["keyboard"].dump(), R"({"A":"KeyS"})");
}

}  // namespace
}  // namespace ql

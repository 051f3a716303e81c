#include "commands/utils/controls/bindings.hpp"

#include <array>
#include <map>

#include "commands/utils/controls/tables.hpp"
#include "lib/install_base.hpp"
#include "lib/timings.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

constexpr std::array<std::string_view, 3> kPadStyles = {"xbox", "playstation", "switch"};

// Drops every other action's entry that names `value`, then stores the action's own choice.
void bind(std::map<std::string, std::string>& map, std::string_view action, const std::string& value, bool own) {
  for (auto it = map.begin(); it != map.end();) {
    it = (it->first != action && it->second == value) ? map.erase(it) : std::next(it);
  }
  if (own) {
    map.erase(std::string(action));
  } else {
    map.insert_or_assign(std::string(action), value);
  }
}

}  // namespace

AppError controls_error(std::string message, std::string code) {
  AppError error = app_error(ErrorKind::InvalidOption, std::move(message));
  error.code = std::move(code);
  return error;
}

Result<void> apply_control_binding(ControlsSettings& controls, const GameBindings& game, std::string_view device,
                                   std::string_view action, const std::optional<std::string>& value) {
  static const GameBinding kNone;
  const auto found = game.find(std::string(action));
  const GameBinding& own = found == game.end() ? kNone : found->second;

  if (device == "gamepad") {
    if (!is_pad_action(action)) return std::unexpected(controls_error("Unknown action", "UNKNOWN_ACTION"));
    if (!value) {
      controls.gamepad.erase(std::string(action));
      return {};
    }
    if (!pad_button_by_name(*value)) {
      return std::unexpected(controls_error("Button not supported", "KEY_NOT_SUPPORTED"));
    }
    bind(controls.gamepad, action, *value, std::ranges::find(own.buttons, *value) != own.buttons.end());
    return {};
  }
  if (device == "keyboard") {
    if (!is_action(action)) return std::unexpected(controls_error("Unknown action", "UNKNOWN_ACTION"));
    if (!value) {
      controls.keyboard.erase(std::string(action));
      return {};
    }
    if (!key_by_name(*value) || *value == "Escape") {
      return std::unexpected(controls_error("Key not supported", "KEY_NOT_SUPPORTED"));
    }
    bind(controls.keyboard, action, *value, !own.keys.empty() && own.keys.front() == *value);
    return {};
  }
  return std::unexpected(controls_error("Unknown device", "UNKNOWN_DEVICE"));
}

PageValue controls_response_json(const GameBindings& game, const ControlsSettings& custom) {
  PageValue out = PageValue::object();
  out["actions"] = kActions;
  out["pad_actions"] = kPadActions;
  out["game"] = game_bindings_json(game);
  out["custom"] = controls_json(custom);
  return out;
}

Result<PageValue> get_controls(AppHandle& app, const std::string& env) {
  const auto folder = QL_TRY(resolve_env_dir(app, env));
  const GameBindings game = read_game_bindings(folder);
  return controls_response_json(game, load_settings(app.env()).controls);
}

Result<PageValue> set_control_binding(AppHandle& app, const std::string& env, const std::string& device,
                                      const std::string& action, const std::optional<std::string>& value) {
  const auto folder = QL_TRY(resolve_env_dir(app, env));
  const GameBindings game = read_game_bindings(folder);
  QL_TRY(save_control_binding_setting(
      [&](ControlsSettings& controls) { return apply_control_binding(controls, game, device, action, value); },
      app.env(), app.timings().settings_lock_wait_event_loop));
  return get_controls(app, env);
}

Result<void> set_pad_style(AppHandle& app, const std::string& style) {
  if (std::ranges::find(kPadStyles, style) == kPadStyles.end()) {
    return std::unexpected(controls_error("Unknown controller style", "UNKNOWN_STYLE"));
  }
  QL_TRY(save_pad_style_setting(style, app.env(), app.timings().settings_lock_wait_event_loop));
  return {};
}

Result<PageValue> reset_controls(AppHandle& app, const std::string& env) {
  // The bindings are cleared before the environment is looked at: an unknown one still resets.
  QL_TRY(reset_controls_setting(app.env(), app.timings().settings_lock_wait_event_loop));
  return get_controls(app, env);
}

}  // namespace ql

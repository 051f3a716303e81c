#pragma once
// The binding commands: the controls answer of an environment, one binding change, the pad style and
// the reset; and the rule that checks and applies one binding change.
#include <optional>
#include <string>
#include <string_view>

#include "commands/utils/controls/game_bindings.hpp"
#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"
#include "lib/settings_store.hpp"

namespace ql {

// {kind invalid_option, message, code, no status}.
AppError controls_error(std::string message, std::string code);

// Checks device, then action, then value; on success changes `controls` so that one key or button
// serves at most one action and a choice equal to the game's own is stored as no entry. A refusal
// leaves `controls` untouched.
Result<void> apply_control_binding(ControlsSettings& controls, const GameBindings& game, std::string_view device,
                                   std::string_view action, const std::optional<std::string>& value);

// {"actions","pad_actions","game","custom"}, members in that order.
PageValue controls_response_json(const GameBindings& game, const ControlsSettings& custom);

Result<PageValue> get_controls(AppHandle& app, const std::string& env);
Result<PageValue> set_control_binding(AppHandle& app, const std::string& env, const std::string& device,
                                      const std::string& action, const std::optional<std::string>& value);
Result<void> set_pad_style(AppHandle& app, const std::string& style);
Result<PageValue> reset_controls(AppHandle& app, const std::string& env);

}  // namespace ql

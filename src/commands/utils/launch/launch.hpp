#pragma once
// Starting the installed game of one environment, opening its folder, and putting back at start-up an
// input file that an earlier run of the launcher left prepared.
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

inline constexpr std::string_view kGameExe = "game.exe";

// Page commands.
Result<void> launch(AppHandle& app, const std::string& env, std::optional<bool> allow_multiple);
Result<void> open_game_folder(AppHandle& app, const std::string& env);

// Start-up task: when the game does not run, restores a leftover input file in "stable", then "beta";
// when it runs with such a file left, a watcher follows it and restores the file after it.
void restore_controls_at_startup(AppHandle& app);

}  // namespace ql

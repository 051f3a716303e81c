#pragma once
// Whether the game runs, as the commands that change the game's folders ask it before they start. The
// check itself belongs to the game-process module; the composition root installs it here.
#include <functional>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

using GameRunningCheck = std::function<Result<bool>(AppHandle&)>;

// Installs the check (before the first request; tests install their own).
void set_game_running_check(GameRunningCheck check);

// True while the game runs; io "The game check is not available" when no check was installed, so a
// folder is never changed under a game nobody looked for.
Result<bool> game_is_running(AppHandle& app);

inline constexpr std::string_view kGameRunningMessage = "The game is running";

}  // namespace ql

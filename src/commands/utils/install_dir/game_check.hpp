#pragma once
// What every command that changes the game's folders asks before it starts.
#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

// game_running "The game is running" whenever is_game_running answers true (a game process runs, or a
// started game has not shown up yet); the process list's own error when it cannot be read, so a folder
// is never changed under a game nobody looked for.
Result<void> refuse_while_game_runs(AppHandle& app);

}  // namespace ql

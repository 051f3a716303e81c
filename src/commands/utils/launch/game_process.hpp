#pragma once
// Whether the game runs: a process named "rubyw.exe" (ignoring ASCII case) in the system's list. The
// launcher keeps no handle to the game; everything here finds it again by that name.
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"
#include "lib/game_process_name.hpp"
#include "lib/later.hpp"
#include "platform/process_table.hpp"

namespace ql {

// A fresh list: whether a game process is in it. A list that cannot be read is an io error.
Result<bool> is_game_process_running(platform::ProcessTable& processes);

// The same scan on the blocking pool: started at once, settled on the pool's thread. Used by the page's
// check, which holds no thread while the scan waits for a worker.
Later<bool> check_game_running_later(AppHandle& app);
// The same, waited for. Used by the launch, the start-up restore, and before uninstalling, moving or
// downloading.
Result<bool> check_game_running(AppHandle& app);

// Kills every game process in list order; the first kill that fails ends the walk with io
// "Failed to kill process <pid>".
Result<void> kill_game_processes(platform::ProcessTable& processes);

// Page commands, answered when their blocking work is done. is_game_running also answers true while a
// watcher polls (the launch refuses then too); stop_game kills every game process and ends a
// watcher's wait for a game that never showed up.
Later<bool> is_game_running_later(AppHandle& app);
Later<void> stop_game(AppHandle& app);
// is_game_running's answer, waited for.
Result<bool> is_game_running(AppHandle& app);

}  // namespace ql

#include "commands/utils/install_dir/game_check.hpp"

#include "commands/utils/launch/game_process.hpp"
#include "lib/try.hpp"

namespace ql {

Result<void> refuse_while_game_runs(AppHandle& app) {
  if (QL_TRY(is_game_running(app))) return std::unexpected(app_error(ErrorKind::GameRunning, "The game is running"));
  return {};
}

}  // namespace ql

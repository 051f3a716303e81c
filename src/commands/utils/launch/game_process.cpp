#include "commands/utils/launch/game_process.hpp"

#include "commands/utils/launch/watcher.hpp"
#include "lib/await_blocking.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

AppError no_process_table() { return app_error(ErrorKind::Io, "The process list is not available"); }

Result<std::vector<platform::ProcessEntry>> read_process_list(platform::ProcessTable& processes) {
  auto list = processes.list();
  if (!list) return std::unexpected(app_error_from_io(list.error(), "Cannot read the process list"));
  return std::move(*list);
}

}  // namespace

Result<bool> is_game_process_running(platform::ProcessTable& processes) {
  for (const auto& process : QL_TRY(read_process_list(processes)))
    if (is_game_process_name(process.name)) return true;
  return false;
}

Later<bool> check_game_running_later(AppHandle& app) {
  auto processes = app.capabilities().processes;
  if (!processes) return Later<bool>::ready(std::unexpected(no_process_table()));
  return start_blocking(app.runtime(), [processes] { return is_game_process_running(*processes); });
}

Result<bool> check_game_running(AppHandle& app) { return check_game_running_later(app).wait(); }

Result<void> kill_game_processes(platform::ProcessTable& processes) {
  for (const auto& process : QL_TRY(read_process_list(processes))) {
    if (!is_game_process_name(process.name)) continue;
    if (!processes.kill(process.pid, kGameProcessName))
      return std::unexpected(app_error(ErrorKind::Io, "Failed to kill process " + std::to_string(process.pid)));
  }
  return {};
}

// While a watcher polls the game counts as running, also in the start window before its process shows
// up: the launch refuses then too, so the page never offers a Play that is refused.
Later<bool> is_game_running_later(AppHandle& app) {
  if (watcher_running()) return Later<bool>::ready(true);
  return check_game_running_later(app);
}

Result<bool> is_game_running(AppHandle& app) { return is_game_running_later(app).wait(); }

Later<void> stop_game(AppHandle& app) {
  auto processes = app.capabilities().processes;
  if (!processes) return Later<void>::ready(std::unexpected(no_process_table()));
  return start_blocking(app.runtime(), [processes]() -> Result<void> {
    QL_TRY(kill_game_processes(*processes));
    end_game_wait();
    return {};
  });
}

}  // namespace ql

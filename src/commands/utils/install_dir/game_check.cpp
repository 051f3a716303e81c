#include "commands/utils/install_dir/game_check.hpp"

#include <mutex>

namespace ql {
namespace {

struct Slot {
  std::mutex mutex;
  GameRunningCheck check;
};

Slot& slot() {
  static auto* s = new Slot();  // leaked: read by detached tasks until the process ends
  return *s;
}

}  // namespace

void set_game_running_check(GameRunningCheck check) {
  const std::lock_guard lock(slot().mutex);
  slot().check = std::move(check);
}

Result<bool> game_is_running(AppHandle& app) {
  GameRunningCheck check;
  {
    const std::lock_guard lock(slot().mutex);
    check = slot().check;
  }
  if (!check) return std::unexpected(app_error(ErrorKind::Io, "The game check is not available"));
  return check(app);
}

}  // namespace ql

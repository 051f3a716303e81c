#include "commands/utils/launch/launch.hpp"

#include <atomic>
#include <system_error>
#include <variant>

#include "commands/utils/controls/input_file.hpp"
#include "commands/utils/gpu/gpu.hpp"
#include "commands/utils/install_dir/install_lock_share.hpp"
#include "commands/utils/launch/game_process.hpp"
#include "commands/utils/launch/runtime_check.hpp"
#include "commands/utils/launch/watcher.hpp"
#include "lib/install_base.hpp"
#include "lib/operation_flags.hpp"
#include "lib/settings_store.hpp"
#include "lib/text_file.hpp"
#include "lib/try.hpp"
#include "lib/unicode_text.hpp"
#include "platform/spawner.hpp"

namespace ql {
namespace {

// Held from the running check until the watcher runs, so that two launches at once cannot both find
// the game absent and both start it.
std::atomic<bool>& launch_claim() {
  static auto* claim = new std::atomic<bool>(false);
  return *claim;
}

bool is_file_here(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool is_folder_here(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// "meta.txt" reads "0.0.0" while an extraction runs, and still does after one that did not finish.
bool install_incomplete(const std::filesystem::path& folder) {
  const TextRead meta = read_text_file(folder / "meta.txt", kMaxVersionFileBytes);
  const auto* text = std::get_if<std::string>(&meta);
  return text != nullptr && trim_unicode(*text) == "0.0.0";
}

// A backup of the game's input file in "stable" or "beta": a launch prepared it, nothing restored it.
bool has_input_backup(AppHandle& app) {
  for (const std::string_view env : kEnvironments) {
    auto folder = resolve_env_dir(app, env);
    std::error_code error;
    if (folder && std::filesystem::exists(std::filesystem::symlink_status(*folder / kInputBackupPath, error)))
      return true;
  }
  return false;
}

AppError game_running_error() { return app_error(ErrorKind::GameRunning, "The game is already running"); }

Result<void> start_game(AppHandle& app, const platform::SpawnRequest& request) {
  constexpr std::string_view kFailed = "Failed to launch game";
  const auto& spawner = app.capabilities().spawner;
  if (!spawner) return std::unexpected(app_error(ErrorKind::Io, std::string(kFailed) + ": no process starter"));
  if (auto spawned = spawner->spawn(request); !spawned)
    return std::unexpected(app_error_from_io(spawned.error(), kFailed));
  return {};
}

}  // namespace

Result<void> launch(AppHandle& app, const std::string& env, std::optional<bool> allow_multiple) {
  // Held until the game shows up (or the start window ends): a move, an uninstall or the launcher's
  // update cannot start while the game is being started from the folder, nor this launch while one of
  // them runs.
  auto starting = QL_TRY(claim_or_refuse(Operation::Launch));
  QL_TRY(resolve_env_dir(app, env));
  // Another launcher's download, move or uninstall holds the lock while it changes the folders; this
  // start holds it until the game shows up, since until then their game check cannot see it.
  auto held = QL_TRY(share_install_lock(app));
  // Again under the lock: another launcher's move may have changed the base while this one waited.
  const auto folder = QL_TRY(resolve_env_dir(app, env));
  // A relative base would pick whatever "game.exe" lies under the launcher's working folder.
  if (!folder.is_absolute())
    return std::unexpected(app_error(ErrorKind::InvalidPath, "The folder must be an absolute path"));
  const auto exe = folder / kGameExe;
  if (!is_file_here(exe)) return std::unexpected(app_error(ErrorKind::NotInstalled, "game.exe not found"));
  if (install_incomplete(folder))
    return std::unexpected(app_error(ErrorKind::NotInstalled, "The installation is incomplete"));
  QL_TRY(check_vc_runtime(exe, app.env()));
  const auto game_folder = exe.parent_path();
  if (game_folder.empty()) return std::unexpected(app_error(ErrorKind::Io, "Failed to get game folder"));

  std::optional<FlagClaim> claim;
  if (!allow_multiple.value_or(false)) {
    claim = FlagClaim::claim(launch_claim());
    if (!claim || watcher_running()) return std::unexpected(game_running_error());
    if (QL_TRY(check_game_running(app))) return std::unexpected(game_running_error());
  }

  const LauncherSettings settings = load_settings(app.env());
  auto game_env = apply_gpu_preference(app, game_folder, settings.gpu_dedicated);
  // The game must not start without the player's pad bindings unseen: that failure is the launch's.
  QL_TRY(prepare_input_file(app, env));

  if (auto spawned = start_game(app, {exe, game_folder, std::move(game_env)}); !spawned) {
    const auto& processes = app.capabilities().processes;
    const auto others = processes ? is_game_process_running(*processes) : Result<bool>(false);
    if (others && *others) {
      // Earlier instances keep the prepared file; a watcher restores it when they end.
      start_game_watcher(app);
    } else {
      restore_input_file();
    }
    return std::unexpected(std::move(spawned.error()));
  }
  set_last_launched_env(env);
  hold_until_game_seen(std::move(held), std::move(starting));
  start_game_watcher(app);
  return {};
}

Result<void> open_game_folder(AppHandle& app, const std::string& env) {
  auto folder = QL_TRY(resolve_env_dir(app, env));
  if (!is_folder_here(folder)) folder = QL_TRY(install_base_dir(app));
  if (!is_folder_here(folder)) return std::unexpected(app_error(ErrorKind::NotInstalled, "Game folder not found"));
  if (auto opened = app.open_path(folder); !opened)
    return std::unexpected(app_error(ErrorKind::Io, "Failed to open folder: " + opened.error()));
  return {};
}

void restore_controls_at_startup(AppHandle& app) {
  auto running = check_game_running(app);
  if (!running) return;
  if (!*running) return restore_all_envs_input(app);
  // A game of an earlier run still plays with its prepared input file: follow it, restore after it.
  if (has_input_backup(app)) watch_leftover_game(app);
}

}  // namespace ql

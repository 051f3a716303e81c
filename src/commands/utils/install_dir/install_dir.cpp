#include "commands/utils/install_dir/install_dir.hpp"

#include "commands/utils/install_dir/game_check.hpp"
#include "commands/utils/install_dir/install_lock_share.hpp"
#include "commands/utils/install_dir/install_paths.hpp"
#include "commands/utils/install_dir/migration.hpp"
#include "lib/await_blocking.hpp"
#include "lib/install_base.hpp"
#include "lib/operation_flags.hpp"
#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"
#include "lib/task_runtime.hpp"
#include "lib/try.hpp"

namespace ql {

PageValue install_dir_info_json(const InstallDirInfo& info) {
  PageValue out = PageValue::object();
  out["path"] = info.path;
  out["is_default"] = info.is_default;
  out["installed_envs"] = info.installed_envs;
  out["migrating"] = info.migrating;
  out["warning"] = info.warning ? PageValue(*info.warning) : PageValue(nullptr);
  return out;
}

Result<InstallDirInfo> current_install_dir(const AppHandle& app, std::optional<std::string> warning, bool migrating) {
  const auto base = QL_TRY(install_base_dir(app));
  const LauncherSettings settings = load_settings(app.env());
  InstallDirInfo info;
  info.path = path_to_utf8(base);
  // A stored folder that is not absolute is not used (the base is the default one), so it is not a choice.
  info.is_default = !settings.install_dir || !path_from_utf8(*settings.install_dir).is_absolute();
  for (const std::string_view env : kEnvironments)
    if (has_game_executable(base / env)) info.installed_envs.emplace_back(env);
  info.migrating = migrating;
  info.warning = std::move(warning);
  return info;
}

Result<PageValue> get_install_dir(AppHandle& app) {
  const auto info = QL_TRY(current_install_dir(app, std::nullopt, operation_flags().migration_in_progress.load()));
  return install_dir_info_json(info);
}

Result<std::string> resolve_install_dir(AppHandle&, const std::string& path) { return normalize_install_dir(path); }

Result<PageValue> set_install_dir(AppHandle& app, const std::optional<std::string>& path) {
  // Claimed before the game check, so a launch arriving during the check is refused instead of
  // starting the game in a folder about to move.
  auto claim = QL_TRY(claim_or_refuse(Operation::Migration));
  const auto lock = QL_TRY(share_install_lock(app));
  QL_TRY(refuse_while_game_runs(app));

  const auto current = QL_TRY(install_base_dir(app));
  std::filesystem::path target;
  std::optional<std::string> value;
  if (!path) {
    target = QL_TRY(default_install_base(app));
  } else {
    value = QL_TRY(normalize_install_dir(*path));
    target = path_from_utf8(*value);
  }

  auto warning = QL_TRY(await_blocking(
      app.runtime(), [&app, current, target, value] { return migrate_install_dir(app, current, target, value); },
      TaskRuntime::Lane::Long));
  const auto info = QL_TRY(current_install_dir(app, std::move(warning), false));
  claim.release();
  return install_dir_info_json(info);
}

}  // namespace ql

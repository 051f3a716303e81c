#include "lib/install_base.hpp"

#include <cstdio>

#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"

namespace ql {

bool is_environment_name(std::string_view name) { return name == "stable" || name == "beta"; }

Result<std::filesystem::path> resolve_env_dir(const AppHandle& app, std::string_view env) {
  if (!is_environment_name(env))
    return std::unexpected(app_error(ErrorKind::InvalidEnv, std::string(kUnknownEnvironment)));
  auto base = QL_TRY(install_base_dir(app));
  return base / env;
}

Result<std::filesystem::path> install_base_dir(const AppHandle& app) {
  const LauncherSettings settings = load_settings(app.env());
  if (settings.install_dir) {
    std::filesystem::path folder = path_from_utf8(*settings.install_dir);
    if (folder.is_absolute()) return folder;
    const std::string line = "[settings] install_dir \"" + utf8_lossy(*settings.install_dir) +
                             "\" is not an absolute path; using the default install folder\n";
    std::fputs(line.c_str(), stderr);
  }
  return default_install_base(app);
}

Result<std::filesystem::path> default_install_base(const AppHandle& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::unexpected(app_error(ErrorKind::Io, folder.error()));
  return *folder / "games";
}

}  // namespace ql

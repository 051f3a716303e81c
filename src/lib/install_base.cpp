#include "lib/install_base.hpp"

#include <algorithm>
#include <cstdio>

#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"

namespace ql {

namespace {

// A folder with "." or ".." in it may run through a folder that a move has removed since: the folder is
// used in its lexically normal form, without a trailing separator.
std::filesystem::path lexically_normal_folder(const std::filesystem::path& folder) {
  auto normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

bool is_environment_name(std::string_view name) {
  return std::find(kEnvironments.begin(), kEnvironments.end(), name) != kEnvironments.end();
}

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
    if (folder.is_absolute()) return lexically_normal_folder(folder);
    const std::string line = "[settings] install_dir \"" + utf8_lossy(*settings.install_dir) +
                             "\" is not an absolute path; using the default install folder\n";
    std::fputs(line.c_str(), stderr);
  }
  return default_install_base(app);
}

Result<std::filesystem::path> default_install_base(const AppHandle& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::unexpected(app_error(ErrorKind::Io, folder.error()));
  return lexically_normal_folder(*folder / "games");
}

}  // namespace ql

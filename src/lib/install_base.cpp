#include "lib/install_base.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "lib/path_resolve.hpp"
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

bool has_dot_components(const std::filesystem::path& folder) {
  return std::ranges::any_of(folder, [](const std::filesystem::path& part) { return part == "." || part == ".."; });
}

void log_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

// A stored "install_dir" with "." or ".." in it (kept as typed by an earlier launcher) names the folder
// the system reaches through it, which is where the game was installed: "/a/link/../y" is not "/a/y"
// when "link" leads elsewhere. That folder is stored in its place, once; a value changed meanwhile (a
// move) is left alone. When the folder cannot be resolved (it is not there), the lexical form is used
// and the stored text kept for a later try.
std::filesystem::path stored_folder(const AppHandle& app, const std::string& stored,
                                    const std::filesystem::path& folder) {
  if (!has_dot_components(folder)) return lexically_normal_folder(folder);
  const auto resolved = resolve_dot_components(folder);
  if (!resolved) return lexically_normal_folder(folder);
  auto normal = lexically_normal_folder(*resolved);
  const std::string text = path_to_utf8(normal);
  // Bounded like a change of the event-loop thread, which reads the base too; a refused write is
  // tried again at the next read.
  const auto written = update_settings(
      [&](LauncherSettings& s) {
        if (s.install_dir == stored) s.install_dir = text;
      },
      app.env(), app.timings().settings_lock_wait_event_loop, true);
  log_line("[settings] install_dir \"" + utf8_lossy(stored) + "\" resolves to \"" + text + "\"" +
           (written ? "; stored" : "; not stored: " + written.error().message) + "\n");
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
    if (folder.is_absolute()) return stored_folder(app, *settings.install_dir, folder);
    log_line("[settings] install_dir \"" + utf8_lossy(*settings.install_dir) +
             "\" is not an absolute path; using the default install folder\n");
  }
  return default_install_base(app);
}

Result<std::filesystem::path> default_install_base(const AppHandle& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::unexpected(app_error_from_io(folder.error()));
  return lexically_normal_folder(*folder / "games");
}

}  // namespace ql

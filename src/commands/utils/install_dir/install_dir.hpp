#pragma once
// Where the game lives: the install base as the page sees it, a chosen folder's normal form, and the
// command that moves the install directory.
#include <optional>
#include <string>
#include <vector>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

struct InstallDirInfo {
  std::string path;
  bool is_default = false;
  std::vector<std::string> installed_envs;
  bool migrating = false;
  std::optional<std::string> warning;

  friend bool operator==(const InstallDirInfo&, const InstallDirInfo&) = default;
};

// {"path", "is_default", "installed_envs", "migrating", "warning"} in that order.
PageValue install_dir_info_json(const InstallDirInfo& info);

// The current base with the environments that hold the game ("stable" before "beta").
Result<InstallDirInfo> current_install_dir(const AppHandle& app, std::optional<std::string> warning, bool migrating);

// Commands.
Result<PageValue> get_install_dir(AppHandle& app);
Result<std::string> resolve_install_dir(AppHandle& app, const std::string& path);
// Refuses while a download, the game or another move runs; then moves every installed environment to
// the new base (the default one for no path) and stores the choice.
Result<PageValue> set_install_dir(AppHandle& app, const std::optional<std::string>& path);

}  // namespace ql

#pragma once
// The installation commands: install information, the download (transfer, extraction, the game's
// options put back) and the uninstall of one environment.
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

inline constexpr std::string_view kNoDownloadAddress = "No download address given";

struct InstallInfo {
  bool installed = false;
  std::optional<std::string> version;
  friend bool operator==(const InstallInfo&, const InstallInfo&) = default;
};

// {"installed", "version"}.
PageValue install_info_json(const InstallInfo& info);

// "meta.txt"'s text trimmed of white space; nothing when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_installed_version(const std::filesystem::path& env_folder);

Result<PageValue> get_install_info(AppHandle& app, const std::string& env);

// `size_mb` is the update record's archive size (MiB), which bounds the transfer. Refuses an unknown environment, a
// blank address (invalid_option), a running move, another download, an uninstall, another launcher holding the install
// folders and a running game, in that order.
Result<void> download(AppHandle& app, const std::string& env, const std::string& url, const std::string& version,
                      const std::optional<std::string>& sha256, std::optional<double> size_mb = std::nullopt);

// Deletes the environment's folder (never through a link, never a file in its place) and emits
// "game-uninstalled". Refuses while a move, a download, another uninstall or a launch runs, while another
// launcher holds the install folders, and while the game runs.
Result<void> uninstall_game(AppHandle& app, const std::string& env);

}  // namespace ql

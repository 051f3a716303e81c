// The names of every event the back end sends to the page. The page's event table (page/src/api/events.ts)
// is checked against `kEventNames` through the bridge's --list-events.
#pragma once

#include <array>
#include <string_view>

namespace ql::event {

// Progress and lifecycle events.
inline constexpr char kDownloadProgress[] = "download-progress";
inline constexpr char kDownloadedMb[] = "downloaded-mb";
inline constexpr char kMigrationProgress[] = "migration-progress";
inline constexpr char kGameUninstalled[] = "game-uninstalled";
inline constexpr char kGameExited[] = "game-exited";

// Live-status events.
inline constexpr char kInternetStatus[] = "internet_status";
inline constexpr char kApiConnected[] = "api_connected";
inline constexpr char kPlayerCount[] = "player_count";
inline constexpr char kContentUpdated[] = "content_updated";
inline constexpr char kGameUpdateAvailable[] = "game_update_available";
inline constexpr char kLauncherUpdateAvailable[] = "launcher_update_available";

inline constexpr std::array<std::string_view, 11> kEventNames = {
    kDownloadProgress,        kDownloadedMb, kMigrationProgress, kGameUninstalled, kGameExited,
    kInternetStatus,          kApiConnected, kPlayerCount,       kContentUpdated,  kGameUpdateAvailable,
    kLauncherUpdateAvailable,
};

}  // namespace ql::event

#pragma once
// The lock that launcher processes share for the game's folders. The operation flags exclude a download,
// a move and an uninstall within one process; a second launcher has flags of its own, so each of these
// also holds this lock while it runs.
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"
#include "lib/folder_lock.hpp"

namespace ql {

inline constexpr std::string_view kAnotherLauncherBusy = "Another launcher is installing or moving the game";
// The lock's folder inside the settings folder.
inline constexpr std::string_view kInstallLockFolderName = "install.lock";

// Locks the install folders for the caller's life, waiting at most the timings' install_lock_wait. The
// lock lies in the settings folder, which every launcher of this user shares and which neither a move
// nor an uninstall touches. Held longer: busy kAnotherLauncherBusy. Callers resolve their folders again
// once they hold it: a move by the other launcher may have changed the base meanwhile. A non-folder in
// the lock folder's place is replaced by the folder; a lock folder that cannot be made is an io error
// naming it.
Result<FolderLock> lock_install_folders(const AppHandle& app);

}  // namespace ql

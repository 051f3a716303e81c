#include "commands/utils/install_dir/install_lock.hpp"

#include <filesystem>
#include <system_error>

#include "lib/settings_store.hpp"

namespace ql {

Result<FolderLock> lock_install_folders(const AppHandle& app) {
  const auto settings = settings_path(app.env());
  if (!settings) return std::unexpected(app_error(ErrorKind::Io, std::string(kAppdataNotDefined)));
  const auto folder = settings->parent_path() / kInstallLockFolderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(app_error_from_io(error));
  auto lock = FolderLock::acquire(folder, app.timings().install_lock_wait);
  if (!lock) {
    if (lock.error().timed_out) return std::unexpected(app_error(ErrorKind::Busy, std::string(kAnotherLauncherBusy)));
    return std::unexpected(app_error_from_io(lock.error().error));
  }
  return std::move(*lock);
}

}  // namespace ql

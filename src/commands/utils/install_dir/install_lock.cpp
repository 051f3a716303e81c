#include "commands/utils/install_dir/install_lock.hpp"

#include <filesystem>
#include <system_error>

#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"

namespace ql {

Result<FolderLock> lock_install_folders(const AppHandle& app) {
  const auto settings = settings_path(app.env());
  if (!settings) return std::unexpected(app_error(ErrorKind::Io, std::string(kAppdataNotDefined)));
  const auto folder = settings->parent_path() / kInstallLockFolderName;
  std::error_code error, ignored;
  // Anything but a folder in the lock's place (a file, a FIFO, a link to one, a dangling link) would stop
  // every download, move and uninstall: it is removed, and the lock taken as usual.
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, ignored)) &&
      !std::filesystem::is_directory(folder, ignored))
    std::filesystem::remove(folder, error);
  if (!error) std::filesystem::create_directories(folder, error);
  if (error)
    return std::unexpected(app_error_from_io(error, "The install lock " + path_to_utf8(folder) + " cannot be made"));
  auto lock = FolderLock::acquire(folder, app.timings().install_lock_wait);
  if (!lock) {
    if (lock.error().timed_out) return std::unexpected(app_error(ErrorKind::Busy, std::string(kAnotherLauncherBusy)));
    return std::unexpected(app_error_from_io(lock.error().error));
  }
  return std::move(*lock);
}

}  // namespace ql

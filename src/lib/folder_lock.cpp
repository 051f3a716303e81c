#include "lib/folder_lock.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ql {

// An advisory lock on the folder itself, so that the lock needs no file of its own.
Result<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(app_error_from_io(std::error_code(errno, std::system_category())));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::error_code error(errno, std::system_category());
    ::close(fd);
    return std::unexpected(app_error_from_io(error));
  }
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));  // closing the last descriptor releases the lock
}

}  // namespace ql

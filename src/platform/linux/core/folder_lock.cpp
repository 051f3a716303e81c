// The folder lock on POSIX: an advisory flock on the folder's own descriptor, polled with a growing
// pause so that the wait stays bounded.
#include "lib/folder_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/file.h>
#include <unistd.h>

#include "lib/fd.hpp"

namespace ql {

std::expected<FolderLock, FolderLockFailure> FolderLock::acquire(const std::filesystem::path& folder, Millis wait) {
  auto fd = open_fd(folder, {Access::Read, OpenFlag::Directory});
  if (!fd) return std::unexpected(FolderLockFailure{false, fd.error()});
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(FolderLockFailure{false, last_os_error()});
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(FolderLockFailure{true, {}});
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
  return FolderLock(fd->release());
}

FolderLock::~FolderLock() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));  // closing the descriptor releases the lock
}

}  // namespace ql

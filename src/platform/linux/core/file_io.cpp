// The rename and the folder flush on POSIX.
#include "lib/file_io.hpp"

#include "lib/fd.hpp"

namespace ql {

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return error;
}

// rename(2) replaces the target in one step: a crash leaves the old file or the new one, nothing beside.
SysResult<void> settle_replaced_file(const std::filesystem::path&) { return {}; }

Result<void> sync_directory(const std::filesystem::path& folder) {
  auto fd = open_fd(folder, {Access::Read, OpenFlag::Directory});
  if (!fd) return std::unexpected(app_error_from_io(fd.error()));
  // Some file systems cannot flush a folder at all (EINVAL); sync_fd counts that as flushed.
  if (auto synced = sync_fd(*fd); !synced) return std::unexpected(app_error_from_io(synced.error()));
  return {};
}

}  // namespace ql

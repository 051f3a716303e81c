// The rename and the folder flush on Windows: the temporary file is moved onto the target with
// MoveFileExW (replace, write-through).
#include "lib/file_io.hpp"

#include <windows.h>

#include "lib/fd.hpp"
#include "platform/windows/core/os_error.hpp"

namespace ql {

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return platform::windows::last_win32_error();
  }
  return {};
}

// A folder's entries cannot be flushed on their own here; MOVEFILE_WRITE_THROUGH has already flushed
// the rename. What is left to check is that the folder is there.
Result<void> sync_directory(const std::filesystem::path& folder) {
  auto fd = open_fd(folder, OpenMode::Directory);
  if (!fd) return std::unexpected(app_error_from_io(fd.error()));
  return {};
}

}  // namespace ql

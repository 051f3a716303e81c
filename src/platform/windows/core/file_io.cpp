// Whole-file reads and crash-safe replacement on Windows: the temporary file is flushed, then moved
// onto the target with MoveFileExW (replace, write-through).
#include "lib/file_io.hpp"

#include <windows.h>

#include "lib/fd.hpp"
#include "platform/windows/os_error.hpp"

namespace ql {

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  auto fd = open_fd(path, OpenMode::Read);
  if (!fd) {
    if (fd.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(app_error_from_io(fd.error()));
  }
  std::string bytes;
  std::byte buffer[16384];
  for (;;) {
    auto n = read_some(*fd, buffer);
    if (!n) return std::unexpected(app_error_from_io(n.error()));
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return std::optional<std::string>(std::move(bytes));
}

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

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes, RenameFile rename) {
  auto fd = open_fd(temp, OpenMode::WriteTruncate);
  if (!fd) return std::unexpected(app_error_from_io(fd.error()));
  if (auto written = write_all(*fd, bytes); !written) return std::unexpected(app_error_from_io(written.error()));
  if (auto synced = sync_fd(*fd); !synced) return std::unexpected(app_error_from_io(synced.error()));
  if (auto error = fd->close()) return std::unexpected(app_error_from_io(error));
  if (auto error = rename(temp, target)) return std::unexpected(app_error_from_io(error));
  return sync_directory(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
}

}  // namespace ql

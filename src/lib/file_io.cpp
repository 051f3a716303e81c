// Whole-file reads and crash-safe replacement, the same on every platform; the rename and the
// folder flush they stand on are the platform's (file_sync.cpp).
#include "lib/file_io.hpp"

#include <cstddef>
#include <utility>

#include "lib/fd.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

Result<void> io_result(const SysResult<void>& result) {
  if (!result) return std::unexpected(app_error_from_io(result.error()));
  return {};
}

}  // namespace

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

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes, RenameFile rename) {
  // Made fresh: a FIFO or a link left at the temporary name is never opened or written through.
  auto fd = create_fresh(temp);
  if (!fd) return std::unexpected(app_error_from_io(fd.error()));
  QL_TRY(io_result(write_all(*fd, bytes)));
  QL_TRY(io_result(sync_fd(*fd)));
  if (auto error = fd->close()) return std::unexpected(app_error_from_io(error));
  if (auto error = rename(temp, target)) return std::unexpected(app_error_from_io(error));
  // The new content is in place; a folder that cannot be flushed is still reported, since a crash
  // could then bring the old file back.
  return sync_directory(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
}

SysResult<UniqueFd> open_replaced_file(const std::filesystem::path& target) {
  QL_TRY(settle_replaced_file(target));
  return open_fd(target, OpenMode::ReadNonBlocking);
}

std::expected<std::uint64_t, std::error_code> free_space(const std::filesystem::path& folder) {
  std::error_code error;
  const auto space = std::filesystem::space(folder, error);
  if (error) return std::unexpected(error);
  return static_cast<std::uint64_t>(space.available);
}

}  // namespace ql

// Whole-file reads and crash-safe replacement, the same on every platform; the rename and the
// folder flush they stand on are the platform's (core/file_io.cpp of each system).
#include "lib/file_io.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "lib/fd.hpp"
#include "lib/path_text.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

AppError file_error(std::string_view what, const std::filesystem::path& path, const std::error_code& error) {
  return app_error_from_io(error, std::string(what) + " " + path_to_utf8(path));
}

struct Temporary {
  std::filesystem::path path;
  UniqueFd fd;
};

// Made fresh at the first of the temporary names where no folder stands: a FIFO, a link or a stale file
// there is removed, never opened or written through. A folder is nothing the launcher may remove, and
// must not stop every later write; the names are few and fixed, so a file left at one after a crash is
// taken again by the next write.
SysResult<Temporary> make_temporary(const std::filesystem::path& temp) {
  std::error_code last;
  for (int number = 1; number <= kTemporaryNames; ++number) {
    auto path = temporary_name(temp, number);
    auto fresh = create_fresh(path);
    if (fresh) return Temporary{std::move(path), std::move(*fresh)};
    std::error_code ignored;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored)))
      return std::unexpected(fresh.error());
    last = fresh.error();
  }
  return std::unexpected(last);
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  auto fd = open_fd(path, {Access::Read});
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

std::filesystem::path temporary_name(const std::filesystem::path& temp, int number) {
  if (number <= 1) return temp;
  std::filesystem::path path = temp;
  path += "." + std::to_string(number);
  return path;
}

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes, RenameFile rename) {
  auto made = make_temporary(temp);
  if (!made) return std::unexpected(file_error("Cannot write", temp, made.error()));
  const auto write_failed = [&](const std::error_code& error) {
    return std::unexpected(file_error("Cannot write", made->path, error));
  };
  if (auto written = write_all(made->fd, bytes); !written) return write_failed(written.error());
  if (auto synced = sync_fd(made->fd); !synced) return write_failed(synced.error());
  if (auto error = made->fd.close()) return write_failed(error);
  if (auto error = rename(made->path, target)) return std::unexpected(file_error("Cannot replace", target, error));
  // The new content is in place; a folder that cannot be flushed is still reported, since a crash
  // could then bring the old file back.
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (auto synced = sync_directory(folder); !synced)
    return std::unexpected(
        app_error(ErrorKind::Io, "Cannot flush the folder " + path_to_utf8(folder) + ": " + synced.error().message));
  return {};
}

SysResult<UniqueFd> open_replaced_file(const std::filesystem::path& target) {
  QL_TRY(settle_replaced_file(target));
  return open_fd(target, {Access::Read, OpenFlag::NonBlocking});
}

std::expected<std::uint64_t, std::error_code> free_space(const std::filesystem::path& folder) {
  std::error_code error;
  const auto space = std::filesystem::space(folder, error);
  if (error) return std::unexpected(error);
  return static_cast<std::uint64_t>(space.available);
}

}  // namespace ql

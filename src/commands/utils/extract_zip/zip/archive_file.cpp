/*
 * Opens the archive read-only, refuses a directory and records the size once at open. read_at
 * loops over read_some_at at absolute positions, so no shared cursor moves. It stops early only
 * when a read returns zero at the end of the file. read_exact_at turns such a short read into
 * io_error.
 */
#include "commands/utils/extract_zip/zip/archive_file.hpp"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "lib/try.hpp"

namespace ql::zip {

Result<ArchiveFile> ArchiveFile::open(const std::filesystem::path& path) {
  auto fd = open_fd(path, {Access::Read});
  if (!fd) return std::unexpected(app_error_from_io(fd.error()));
  const auto facts = file_facts(*fd);
  if (!facts) return std::unexpected(app_error_from_io(facts.error()));
  if (facts->kind == FileKind::Directory)
    return std::unexpected(app_error_from_io(std::make_error_code(std::errc::is_a_directory)));
  return ArchiveFile(std::move(*fd), facts->size);
}

std::expected<std::size_t, std::error_code> ArchiveFile::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  // Crafted 64-bit offsets must not wrap the signed file position.
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
  // The second test is a subtraction so it cannot overflow: offset INT64_MAX - 10 with 20 bytes is
  // refused.
  if (offset > kMaxOffset || out.size() > kMaxOffset - offset) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const auto n = QL_TRY(read_some_at(fd_, offset + done, out.subspan(done)));
    // Zero bytes means the end of the file, so the count returned may be short.
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::expected<void, std::error_code> ArchiveFile::read_exact_at(std::uint64_t offset, std::span<std::byte> out) const {
  auto n = QL_TRY(read_at(offset, out));
  if (n != out.size()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return {};
}

}  // namespace ql::zip

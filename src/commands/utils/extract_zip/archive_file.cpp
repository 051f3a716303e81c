#include "commands/utils/extract_zip/archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace ql::zip {

Result<ArchiveFile> ArchiveFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(app_error_from_io(std::error_code(errno, std::system_category())));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(app_error_from_io(std::error_code(err, std::system_category())));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(app_error_from_io(std::make_error_code(std::errc::is_a_directory)));
  }
  return ArchiveFile(fd, static_cast<std::uint64_t>(st.st_size));
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::error_code> ArchiveFile::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  // Crafted 64-bit offsets must not wrap the signed file position.
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
  if (offset > kMaxOffset || out.size() > kMaxOffset - offset) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<void, std::error_code> ArchiveFile::read_exact_at(std::uint64_t offset, std::span<std::byte> out) const {
  auto n = read_at(offset, out);
  if (!n) return std::unexpected(n.error());
  if (*n != out.size()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return {};
}

}  // namespace ql::zip

#include "lib/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace ql {

std::error_code last_os_error() { return {errno, std::system_category()}; }

void UniqueFd::reset() {
  // Never retried on EINTR: on Linux the descriptor is gone whatever close answers.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::error_code UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_os_error();
  return {};
}

namespace {

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return O_RDONLY;
    case OpenMode::ReadNonBlocking:
      return O_RDONLY | O_NONBLOCK;
    case OpenMode::Directory:
      return O_RDONLY | O_DIRECTORY;
    case OpenMode::WriteTruncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::WriteExclusive:
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenMode::ReadWrite:
      return O_RDWR | O_CREAT;
  }
  return O_RDONLY;
}

}  // namespace

SysResult<UniqueFd> open_fd(const std::filesystem::path& path, OpenMode mode, unsigned mode_bits, FollowLinks follow) {
  int flags = open_flags(mode) | O_CLOEXEC;
  if (follow == FollowLinks::No) flags |= O_NOFOLLOW;
  for (;;) {
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode_bits));
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

SysResult<UniqueFd> create_fresh(const std::filesystem::path& path, unsigned mode_bits) {
  // unlink never follows a link and refuses a folder (EISDIR); O_EXCL then fails on anything that
  // appeared since, rather than opening it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_os_error());
  return open_fd(path, OpenMode::WriteExclusive, mode_bits, FollowLinks::No);
}

SysResult<std::size_t> read_some(const UniqueFd& fd, std::span<std::byte> out) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

SysResult<std::size_t> read_some_at(const UniqueFd& fd, std::uint64_t offset, std::span<std::byte> out) {
  // Crafted 64-bit offsets must not wrap the signed file position.
  if (offset > static_cast<std::uint64_t>(INT64_MAX))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  for (;;) {
    const ssize_t n = ::pread(fd.get(), out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

SysResult<void> write_all(const UniqueFd& fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<void> write_all(const UniqueFd& fd, std::string_view bytes) {
  return write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

SysResult<void> sync_fd(const UniqueFd& fd) {
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(last_os_error());
  return {};
}

}  // namespace ql

#include "lib/fd.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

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

// The open mode's one translation on POSIX (fd.hpp names each flag's counterpart).
int open_flags(OpenMode mode) {
  int flags = mode.access == Access::Read ? O_RDONLY : mode.access == Access::Write ? O_WRONLY : O_RDWR;
  const std::pair<OpenFlag, int> bits[] = {
      {OpenFlag::Create, O_CREAT},  {OpenFlag::Truncate, O_TRUNC},       {OpenFlag::Exclusive, O_EXCL},
      {OpenFlag::Append, O_APPEND}, {OpenFlag::NonBlocking, O_NONBLOCK}, {OpenFlag::Directory, O_DIRECTORY},
  };
  for (const auto& [flag, bit] : bits)
    if (mode.flags.has(flag)) flags |= bit;
  return flags;
}

}  // namespace

SysResult<UniqueFd> open_fd(const std::filesystem::path& path, OpenMode mode, unsigned mode_bits, FollowLinks follow) {
  if (!mode.valid()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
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
  return open_fd(path, {Access::Write, OpenFlag::Create | OpenFlag::Exclusive}, mode_bits, FollowLinks::No);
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

SysResult<FileFacts> file_facts(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  const FileKind kind = S_ISREG(st.st_mode)   ? FileKind::Regular
                        : S_ISDIR(st.st_mode) ? FileKind::Directory
                                              : FileKind::Other;
  return FileFacts{kind, static_cast<std::uint64_t>(st.st_size), static_cast<unsigned>(st.st_mode & 07777)};
}

SysResult<void> set_mode_bits(const UniqueFd& fd, unsigned mode_bits) {
  if (::fchmod(fd.get(), static_cast<mode_t>(mode_bits)) != 0) return std::unexpected(last_os_error());
  return {};
}

SysResult<bool> try_lock_exclusive(const UniqueFd& fd) {
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

SysResult<CreatedFile> create_unique_file(const std::filesystem::path& folder, std::string_view prefix) {
  std::string pattern = (folder / (std::string(prefix) + std::string(kUniqueSuffixLength, 'X'))).string();
  // mkostemp creates it with mode 0600.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  return CreatedFile{std::filesystem::path(pattern), UniqueFd(fd)};
}

SysResult<UniqueFd> open_held(const std::filesystem::path& path) {
  auto fd = open_fd(path, {Access::Read}, 0, FollowLinks::No);
  if (!fd) return fd;
  const auto locked = try_lock_exclusive(*fd);
  if (!locked) return std::unexpected(locked.error());
  if (!*locked) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  return fd;
}

SysResult<void> rename_held(UniqueFd&, const std::filesystem::path& from, const std::filesystem::path& to) {
  // A POSIX rename moves the name; the descriptor keeps holding the same file.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

SysResult<void> sync_fd(const UniqueFd& fd) {
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(last_os_error());
  return {};
}

}  // namespace ql

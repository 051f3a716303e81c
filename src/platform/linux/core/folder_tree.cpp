// The folder tree on Linux: every call is relative to an open folder descriptor and refuses links
// (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW), so a link swapped in during a copy is never followed.
#include "lib/folder_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "lib/try.hpp"

namespace ql {

struct OpenFolder::State {
  UniqueFd fd;
};

namespace {

constexpr std::int64_t kNanos = 1'000'000'000;

std::int64_t nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kNanos + t.tv_nsec; }

timespec from_nanos(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / kNanos);
  t.tv_nsec = static_cast<long>(ns % kNanos);
  if (t.tv_nsec < 0) {
    t.tv_nsec += kNanos;
    --t.tv_sec;
  }
  return t;
}

EntryInfo entry_info(const struct stat& st) {
  EntryInfo info;
  info.kind = S_ISDIR(st.st_mode)   ? EntryKind::Folder
              : S_ISREG(st.st_mode) ? EntryKind::File
              : S_ISLNK(st.st_mode) ? EntryKind::Link
                                    : EntryKind::Other;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.accessed = nanos(st.st_atim);
  info.modified = nanos(st.st_mtim);
  return info;
}

SysResult<void> apply_attributes(const UniqueFd& fd, const EntryInfo& info) {
  if (::fchmod(fd.get(), static_cast<mode_t>(info.mode)) != 0) return std::unexpected(last_os_error());
  const std::array<timespec, 2> times = {from_nanos(info.accessed), from_nanos(info.modified)};
  if (::futimens(fd.get(), times.data()) != 0) return std::unexpected(last_os_error());
  return {};
}

SysResult<UniqueFd> open_at(const UniqueFd& folder, const std::filesystem::path& name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

// Kernel copy first; sendfile where the file systems refuse it.
SysResult<std::uint64_t> copy_bytes(const UniqueFd& in, const UniqueFd& out) {
  std::uint64_t copied = 0;
  bool kernel_copy = true;
  for (;;) {
    ssize_t n = -1;
    if (kernel_copy) {
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernel_copy = false;
        continue;
      }
    } else {
      n = ::sendfile(out.get(), in.get(), nullptr, std::size_t{1} << 30);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return copied;
    copied += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

SysResult<OpenFolder> OpenFolder::open(const std::filesystem::path& path, FollowLinks follow) {
  auto fd = QL_TRY(open_fd(path, {Access::Read, OpenFlag::Directory}, 0, follow));
  return OpenFolder(new State{std::move(fd)});
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    delete state_;
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}
OpenFolder::~OpenFolder() { delete state_; }

SysResult<std::vector<std::filesystem::path>> OpenFolder::names() const {
  // The listing reads through a descriptor of its own, so this folder's stays where it is.
  const int copy = ::fcntl(state_->fd.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(last_os_error());
  DIR* opened = ::fdopendir(copy);
  if (opened == nullptr) {
    const auto error = last_os_error();
    ::close(copy);
    return std::unexpected(error);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, &::closedir);
  ::rewinddir(dir.get());
  std::vector<std::filesystem::path> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      return out;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") out.emplace_back(std::string(name));
  }
}

SysResult<EntryInfo> OpenFolder::info() const {
  struct stat st {};
  if (::fstat(state_->fd.get(), &st) != 0) return std::unexpected(last_os_error());
  return entry_info(st);
}

SysResult<EntryInfo> OpenFolder::info(const std::filesystem::path& name) const {
  struct stat st {};
  if (::fstatat(state_->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_os_error());
  return entry_info(st);
}

SysResult<OpenFolder> OpenFolder::child(const std::filesystem::path& name) const {
  auto fd = QL_TRY(open_at(state_->fd, name, O_RDONLY | O_DIRECTORY));
  return OpenFolder(new State{std::move(fd)});
}

SysResult<void> OpenFolder::make_folder(const std::filesystem::path& name, unsigned mode_bits) const {
  if (::mkdirat(state_->fd.get(), name.c_str(), static_cast<mode_t>(mode_bits)) != 0)
    return std::unexpected(last_os_error());
  return {};
}

SysResult<void> OpenFolder::remove_entry(const std::filesystem::path& name) const {
  // Without AT_REMOVEDIR a folder is refused with EISDIR; a link is removed as itself.
  if (::unlinkat(state_->fd.get(), name.c_str(), 0) != 0) return std::unexpected(last_os_error());
  return {};
}

SysResult<void> OpenFolder::remove_folder(const std::filesystem::path& name) const {
  // AT_REMOVEDIR refuses a link with ENOTDIR and never follows it.
  if (::unlinkat(state_->fd.get(), name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_os_error());
  return {};
}

SysResult<UniqueFd> OpenFolder::create_file(const std::filesystem::path& name, unsigned mode_bits) const {
  // O_EXCL with O_NOFOLLOW: a link at the name, dangling or not, fails with EEXIST.
  return open_at(state_->fd, name, O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(mode_bits));
}

SysResult<std::uint64_t> OpenFolder::copy_file(const std::filesystem::path& name, const OpenFolder& to,
                                               const EntryInfo& info) const {
  const auto in = QL_TRY(open_at(state_->fd, name, O_RDONLY));
  auto out = QL_TRY(open_at(to.state_->fd, name, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(info.mode)));
  const std::uint64_t copied = QL_TRY(copy_bytes(in, out));
  QL_TRY(apply_attributes(out, info));
  if (auto ec = out.close()) return std::unexpected(ec);
  return copied;
}

SysResult<std::uint64_t> OpenFolder::copy_link(const std::filesystem::path& name, const OpenFolder& to,
                                               const EntryInfo& info) const {
  std::string target(static_cast<std::size_t>(info.size) + 1, '\0');
  const ssize_t n = ::readlinkat(state_->fd.get(), name.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(last_os_error());
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), to.state_->fd.get(), name.c_str()) != 0) return std::unexpected(last_os_error());
  return static_cast<std::uint64_t>(n);
}

SysResult<std::filesystem::path> OpenFolder::link_target(const std::filesystem::path& name) const {
  // The size a link reports may be 0 (some file systems): the buffer grows until the text fits.
  for (std::size_t size = 256;; size *= 2) {
    std::string target(size, '\0');
    const ssize_t n = ::readlinkat(state_->fd.get(), name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(last_os_error());
    if (static_cast<std::size_t>(n) < size) {
      target.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(std::move(target));
    }
  }
}

SysResult<void> OpenFolder::set_attributes(const EntryInfo& info) const { return apply_attributes(state_->fd, info); }

SysResult<FolderId> OpenFolder::identity() const {
  struct stat st {};
  if (::fstat(state_->fd.get(), &st) != 0) return std::unexpected(last_os_error());
  return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

SysResult<OpenFolder> OpenFolder::parent() const {
  // ".." is the folder's own entry, never a link.
  auto fd = QL_TRY(open_at(state_->fd, "..", O_RDONLY | O_DIRECTORY));
  return OpenFolder(new State{std::move(fd)});
}

}  // namespace ql

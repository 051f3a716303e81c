// The descriptor functions on Windows: descriptors are the C run time's, each wrapping a Win32 file
// handle opened with CreateFileW, so that files can be shared for deletion and renamed while open (as
// on POSIX) and errors are Win32 numbers with the system's texts.
#include "lib/fd.hpp"

#include <algorithm>
#include <climits>
#include <random>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "lib/file_io.hpp"
#include "platform/windows/core/nt_file.hpp"
#include "platform/windows/core/os_error.hpp"

namespace ql {

// The OS's last error here is GetLastError, not errno.
std::error_code last_os_error() { return platform::windows::last_win32_error(); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::_close(std::exchange(fd_, -1));
}

std::error_code UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::_close(fd) != 0) return std::make_error_code(std::errc::io_error);
  return {};
}

SysResult<UniqueFd> platform::windows::fd_from_handle(HANDLE handle, int crt_flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crt_flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(handle);
    return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
  }
  return UniqueFd(fd);
}

namespace {

using platform::windows::fd_from_handle;
using platform::windows::win32_path;

HANDLE handle_of(const UniqueFd& fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get())); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What CreateFileW and the C run time are given for an open mode.
struct Win32Open {
  DWORD access;
  DWORD disposition;
  DWORD attributes;
  int crt;
};

// The open mode's one translation on Windows (fd.hpp names each flag's counterpart). NonBlocking has
// none: opens never block here.
Win32Open win32_open(OpenMode mode, unsigned mode_bits, FollowLinks follow) {
  const OpenFlags flags = mode.flags;
  Win32Open how{};
  switch (mode.access) {
    case Access::Read:
      how.access = GENERIC_READ;
      how.crt = _O_RDONLY;
      break;
    case Access::Write:
      how.access = GENERIC_WRITE;
      how.crt = _O_WRONLY;
      break;
    case Access::ReadWrite:
      how.access = GENERIC_READ | GENERIC_WRITE;
      how.crt = _O_RDWR;
      break;
  }
  if (flags.has(OpenFlag::Append)) how.crt |= _O_APPEND;
  if (!flags.has(OpenFlag::Create))
    how.disposition = flags.has(OpenFlag::Truncate) ? TRUNCATE_EXISTING : OPEN_EXISTING;
  else if (flags.has(OpenFlag::Exclusive))
    how.disposition = CREATE_NEW;
  else
    how.disposition = flags.has(OpenFlag::Truncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
  how.attributes = flags.has(OpenFlag::Directory) ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL;
  if (follow == FollowLinks::No) how.attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Without the owner's write bit the file is created read-only, as POSIX modes would make it.
  if ((mode_bits & 0200) == 0 && flags.has(OpenFlag::Create)) how.attributes |= FILE_ATTRIBUTE_READONLY;
  return how;
}

bool is_folder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

SysResult<UniqueFd> open_fd(const std::filesystem::path& path, OpenMode mode, unsigned mode_bits, FollowLinks follow) {
  if (!mode.valid()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const Win32Open how = win32_open(mode, mode_bits, follow);
  // Not inheritable (no security attributes): children never get the launcher's files.
  const HANDLE handle =
      ::CreateFileW(win32_path(path).c_str(), how.access, kShareAll, nullptr, how.disposition, how.attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(platform::windows::last_win32_error());
  const auto refuse = [handle](std::error_code error) -> SysResult<UniqueFd> {
    ::CloseHandle(handle);
    return std::unexpected(error);
  };
  // Backup semantics open files too: a folder is what O_DIRECTORY asks for.
  if (mode.flags.has(OpenFlag::Directory) && !is_folder(handle))
    return refuse(std::make_error_code(std::errc::not_a_directory));
  // Writes go through WriteFile at the handle's position: an append starts at the end (one writer
  // per file, as the download's part file has).
  if (mode.flags.has(OpenFlag::Append) && !::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END))
    return refuse(platform::windows::last_win32_error());
  return fd_from_handle(handle, how.crt);
}

SysResult<UniqueFd> create_fresh(const std::filesystem::path& path, unsigned mode_bits) {
  // DeleteFileW removes a link itself, not what it names, and refuses a folder; CREATE_NEW on the
  // reparse point itself then fails on anything that appeared since, rather than opening it.
  if (!::DeleteFileW(win32_path(path).c_str())) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      return std::unexpected(platform::windows::win32_error(code));
  }
  return open_fd(path, {Access::Write, OpenFlag::Create | OpenFlag::Exclusive}, mode_bits, FollowLinks::No);
}

SysResult<std::size_t> read_some(const UniqueFd& fd, std::span<std::byte> out) {
  DWORD done = 0;
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  if (!::ReadFile(handle_of(fd), out.data(), size, &done, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(platform::windows::win32_error(code));
  }
  return done;
}

SysResult<std::size_t> read_some_at(const UniqueFd& fd, std::uint64_t offset, std::span<std::byte> out) {
  // Crafted 64-bit offsets must not wrap the signed file position.
  if (offset > static_cast<std::uint64_t>(INT64_MAX))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const HANDLE handle = handle_of(fd);
  // A positioned read moves a synchronous handle's file pointer: put it back, as pread leaves it.
  LARGE_INTEGER zero{}, current{};
  if (!::SetFilePointerEx(handle, zero, &current, FILE_CURRENT)) {
    return std::unexpected(platform::windows::last_win32_error());
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  const bool ok = ::ReadFile(handle, out.data(), size, &done, &at);
  const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
  ::SetFilePointerEx(handle, current, nullptr, FILE_BEGIN);
  if (!ok) {
    if (code == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(platform::windows::win32_error(code));
  }
  return done;
}

SysResult<void> write_all(const UniqueFd& fd, std::span<const std::byte> bytes) {
  const HANDLE handle = handle_of(fd);
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handle, bytes.data(), size, &done, nullptr)) {
      return std::unexpected(platform::windows::last_win32_error());
    }
    bytes = bytes.subspan(done);
  }
  return {};
}

SysResult<void> write_all(const UniqueFd& fd, std::string_view bytes) {
  return write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

SysResult<FileFacts> file_facts(const UniqueFd& fd) {
  const HANDLE handle = handle_of(fd);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(platform::windows::last_win32_error());
  FileFacts facts;
  // A link opened as itself and anything not on a disk (a pipe, a console) is neither file nor folder.
  if (::GetFileType(handle) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    facts.kind = FileKind::Other;
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    facts.kind = FileKind::Directory;
  else
    facts.kind = FileKind::Regular;
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.mode_bits = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  return facts;
}

SysResult<void> set_mode_bits(const UniqueFd&, unsigned) { return {}; }

SysResult<bool> try_lock_exclusive(const UniqueFd& fd) {
  OVERLAPPED whole{};
  if (::LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
    return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return false;
  return std::unexpected(platform::windows::win32_error(code));
}

SysResult<CreatedFile> create_unique_file(const std::filesystem::path& folder, std::string_view prefix) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  // As many tries as mkostemp makes before it gives up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (std::size_t i = 0; i < kUniqueSuffixLength; ++i) name += kLetters[pick(entropy)];
    const std::filesystem::path path = folder / name;
    auto fd = open_fd(path, {Access::ReadWrite, OpenFlag::Create | OpenFlag::Exclusive}, 0600, FollowLinks::No);
    if (!fd && fd.error() == std::errc::file_exists) continue;
    if (!fd) return std::unexpected(fd.error());
    return CreatedFile{path, std::move(*fd)};
  }
  return std::unexpected(platform::windows::win32_error(ERROR_FILE_EXISTS));
}

SysResult<UniqueFd> open_held(const std::filesystem::path& path) {
  // Reading is the only share: nobody may write the file, rename it or delete it (and so put another
  // file at its name) while the handle is open. Reading alone: a handle with more access would shut out
  // readers that share only reading. No lock: it would keep a started program from reading its own file.
  const HANDLE handle = ::CreateFileW(win32_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(platform::windows::last_win32_error());
  return fd_from_handle(handle, _O_RDONLY);
}

SysResult<void> rename_held(UniqueFd& held, const std::filesystem::path& from, const std::filesystem::path& to) {
  held.reset();
  if (auto error = rename_file(from, to)) return std::unexpected(error);
  return {};
}

SysResult<void> sync_fd(const UniqueFd& fd) {
  if (!::FlushFileBuffers(handle_of(fd))) {
    const DWORD code = ::GetLastError();
    // Folders and read-only handles cannot be flushed: as with EINVAL on POSIX, that counts as flushed.
    if (code == ERROR_INVALID_HANDLE || code == ERROR_INVALID_FUNCTION || code == ERROR_ACCESS_DENIED) return {};
    return std::unexpected(platform::windows::win32_error(code));
  }
  return {};
}

}  // namespace ql

// The folder tree on Windows: each folder is held open (shared for renames and deletion, as POSIX
// descriptors are) and its entries are reached through its path. Reparse points are never followed:
// symbolic links and junctions are read and copied as what they are, and CopyFileExW keeps a file's
// attributes.
#include "lib/folder_tree.hpp"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "lib/try.hpp"
#include "platform/windows/core/os_error.hpp"

// Older MinGW headers lack the flag; the system ignores it where developer mode is off.
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace ql {

namespace win = platform::windows;

struct OpenFolder::State {
  std::filesystem::path path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~State() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

namespace {

// The attributes SetFileAttributesW takes; the others (folder, reparse point, ...) follow from the entry.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The reparse data of a symbolic link or a junction: the layout the file system gives and takes.
struct ReparseData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  // A symbolic link has a ULONG of flags here; a junction's names start right away.
};

std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

FILETIME file_time(std::int64_t value) {
  FILETIME t{};
  t.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) >> 32);
  return t;
}

bool is_link(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

EntryInfo entry_info(DWORD attributes, DWORD tag, DWORD size_high, DWORD size_low, const FILETIME& accessed,
                     const FILETIME& modified) {
  EntryInfo info;
  info.kind = is_link(attributes, tag)                       ? EntryKind::Link
              : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder
              : (attributes & FILE_ATTRIBUTE_DEVICE) != 0    ? EntryKind::Other
                                                             : EntryKind::File;
  info.size = info.kind == EntryKind::Folder ? 0 : (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  info.mode = attributes & kCopiedAttributes;
  info.accessed = ticks(accessed);
  info.modified = ticks(modified);
  return info;
}

// A folder opened for listing and for its attributes; a reparse point in its place is opened as itself
// when links are not followed, and then refused.
SysResult<HANDLE> open_folder_handle(const std::filesystem::path& path, FollowLinks follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (follow == FollowLinks::No) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_win32_error());
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!::GetFileInformationByHandle(handle, &facts)) {
    const auto error = win::last_win32_error();
    ::CloseHandle(handle);
    return std::unexpected(error);
  }
  const bool folder = (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!folder || (reparse && follow == FollowLinks::No)) {
    ::CloseHandle(handle);
    return std::unexpected(win::win32_error(folder ? ERROR_CANT_ACCESS_FILE : ERROR_DIRECTORY));
  }
  return handle;
}

SysResult<void> apply_attributes(const std::filesystem::path& path, HANDLE handle, const EntryInfo& info) {
  const FILETIME accessed = file_time(info.accessed);
  const FILETIME modified = file_time(info.modified);
  if (!::SetFileTime(handle, nullptr, &accessed, &modified)) return std::unexpected(win::last_win32_error());
  const DWORD attributes = info.mode == 0 ? FILE_ATTRIBUTE_NORMAL : info.mode;
  // A folder keeps its folder attribute whatever is set here.
  if (!::SetFileAttributesW(path.c_str(), attributes)) return std::unexpected(win::last_win32_error());
  return {};
}

SysResult<std::vector<std::byte>> read_reparse_data(const std::filesystem::path& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_win32_error());
  std::vector<std::byte> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD length = 0;
  const bool ok = ::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &length, nullptr);
  const auto error = win::last_win32_error();
  ::CloseHandle(handle);
  if (!ok) return std::unexpected(error);
  if (length < sizeof(ReparseData)) return std::unexpected(win::win32_error(ERROR_INVALID_REPARSE_DATA));
  data.resize(length);
  return data;
}

// The target text of a symbolic link or junction as its maker wrote it (the print name, else the
// substitute name).
SysResult<std::wstring> link_target(const std::vector<std::byte>& data) {
  ReparseData head{};
  std::memcpy(&head, data.data(), sizeof head);
  const std::size_t names_at = sizeof head + (head.tag == IO_REPARSE_TAG_SYMLINK ? sizeof(ULONG) : 0);
  const bool print = head.print_length > 0;
  const std::size_t offset = names_at + (print ? head.print_offset : head.substitute_offset);
  const std::size_t length = print ? head.print_length : head.substitute_length;
  if (offset + length > data.size()) return std::unexpected(win::win32_error(ERROR_INVALID_REPARSE_DATA));
  std::wstring target(length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), data.data() + offset, target.size() * sizeof(wchar_t));
  return target;
}

// A junction is copied as its reparse data, onto a new empty folder (junctions need no privilege).
SysResult<void> make_junction(const std::filesystem::path& path, std::vector<std::byte> data) {
  if (!::CreateDirectoryW(path.c_str(), nullptr)) return std::unexpected(win::last_win32_error());
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_win32_error());
  DWORD unused = 0;
  const bool ok = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                    nullptr, 0, &unused, nullptr);
  const auto error = win::last_win32_error();
  ::CloseHandle(handle);
  if (!ok) return std::unexpected(error);
  return {};
}

}  // namespace

SysResult<OpenFolder> OpenFolder::open(const std::filesystem::path& path, FollowLinks follow) {
  const HANDLE handle = QL_TRY(open_folder_handle(path, follow));
  return OpenFolder(new State{path, handle});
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
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = state_->path / L"*";
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(win::last_win32_error());
  std::vector<std::filesystem::path> out;
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") out.emplace_back(std::wstring(name));
    if (!::FindNextFileW(find, &found)) break;
  }
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(win::win32_error(code));
  return out;
}

SysResult<EntryInfo> OpenFolder::info() const {
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!::GetFileInformationByHandle(state_->handle, &facts)) return std::unexpected(win::last_win32_error());
  return entry_info(facts.dwFileAttributes, 0, facts.nFileSizeHigh, facts.nFileSizeLow, facts.ftLastAccessTime,
                    facts.ftLastWriteTime);
}

SysResult<EntryInfo> OpenFolder::info(const std::filesystem::path& name) const {
  // The find data is the entry's own, never its target's, and carries the reparse tag.
  WIN32_FIND_DATAW found{};
  const std::filesystem::path path = state_->path / name;
  const HANDLE find = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(win::last_win32_error());
  ::FindClose(find);
  return entry_info(found.dwFileAttributes, found.dwReserved0, found.nFileSizeHigh, found.nFileSizeLow,
                    found.ftLastAccessTime, found.ftLastWriteTime);
}

SysResult<OpenFolder> OpenFolder::child(const std::filesystem::path& name) const {
  return open(state_->path / name, FollowLinks::No);
}

SysResult<void> OpenFolder::make_folder(const std::filesystem::path& name, unsigned) const {
  if (!::CreateDirectoryW((state_->path / name).c_str(), nullptr)) return std::unexpected(win::last_win32_error());
  return {};
}

SysResult<void> OpenFolder::remove_entry(const std::filesystem::path& name) const {
  const std::filesystem::path path = state_->path / name;
  // The attributes of a link are its own: a folder link or junction goes with RemoveDirectoryW, which
  // removes the link and leaves its target alone; any other link or file with DeleteFileW.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(win::last_win32_error());
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!(folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str())))
    return std::unexpected(win::last_win32_error());
  return {};
}

SysResult<void> OpenFolder::remove_folder(const std::filesystem::path& name) const {
  const std::filesystem::path path = state_->path / name;
  // RemoveDirectoryW would take a folder link or junction too: those are entries, not folders.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(win::last_win32_error());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (!::RemoveDirectoryW(path.c_str())) return std::unexpected(win::last_win32_error());
  return {};
}

SysResult<UniqueFd> OpenFolder::create_file(const std::filesystem::path& name, unsigned mode_bits) const {
  // CREATE_NEW on the reparse point itself: a link at the name, dangling or not, fails the call.
  return open_fd(state_->path / name, OpenMode::WriteExclusive, mode_bits, FollowLinks::No);
}

SysResult<std::uint64_t> OpenFolder::copy_file(const std::filesystem::path& name, const OpenFolder& to,
                                               const EntryInfo& info) const {
  const std::filesystem::path from_path = state_->path / name;
  const std::filesystem::path to_path = to.state_->path / name;
  // A read-only file left in the destination would refuse the copy; it is replaced like any other.
  ::SetFileAttributesW(to_path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!::CopyFileExW(from_path.c_str(), to_path.c_str(), nullptr, nullptr, nullptr, 0))
    return std::unexpected(win::last_win32_error());
  const HANDLE handle = ::CreateFileW(to_path.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_win32_error());
  LARGE_INTEGER size{};
  SysResult<void> applied = ::GetFileSizeEx(handle, &size) ? apply_attributes(to_path, handle, info)
                                                           : SysResult<void>(std::unexpected(win::last_win32_error()));
  ::CloseHandle(handle);
  QL_TRY(std::move(applied));
  return static_cast<std::uint64_t>(size.QuadPart);
}

SysResult<std::uint64_t> OpenFolder::copy_link(const std::filesystem::path& name, const OpenFolder& to,
                                               const EntryInfo& info) const {
  const std::filesystem::path from_path = state_->path / name;
  const std::filesystem::path to_path = to.state_->path / name;
  const auto data = QL_TRY(read_reparse_data(from_path));
  ReparseData head{};
  std::memcpy(&head, data.data(), sizeof head);
  if (head.tag == IO_REPARSE_TAG_MOUNT_POINT) {
    QL_TRY(make_junction(to_path, data));
    return info.size;
  }
  const std::wstring target = QL_TRY(ql::link_target(data));
  const DWORD attributes = ::GetFileAttributesW(from_path.c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(to_path.c_str(), target.c_str(), flags)) return std::unexpected(win::last_win32_error());
  return info.size;
}

SysResult<std::filesystem::path> OpenFolder::link_target(const std::filesystem::path& name) const {
  const auto data = QL_TRY(read_reparse_data(state_->path / name));
  ReparseData head{};
  std::memcpy(&head, data.data(), sizeof head);
  if (head.tag != IO_REPARSE_TAG_SYMLINK && head.tag != IO_REPARSE_TAG_MOUNT_POINT)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return std::filesystem::path(QL_TRY(ql::link_target(data)));
}

SysResult<void> OpenFolder::set_attributes(const EntryInfo& info) const {
  return apply_attributes(state_->path, state_->handle, info);
}

}  // namespace ql

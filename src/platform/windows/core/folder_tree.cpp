// The folder tree on Windows: each folder is held open (shared for renames and deletion, as POSIX
// descriptors are) and every entry inside is reached relative to that handle (NtCreateFile with the
// folder as its root), never through a path, as the Linux side walks from descriptors: a folder renamed
// away and replaced by a junction during a walk is never followed. Each name is opened as itself
// (FILE_OPEN_REPARSE_POINT) and judged by the attributes of what was opened: symbolic links and
// junctions are read and copied as what they are; files the system keeps compressed or deduplicated
// are files; a reparse point of any other kind (a cloud-sync placeholder, say) is refused wherever it is
// met, so nothing is written through it, copied from it or removed with it.
#include "lib/folder_tree.hpp"

#include <windows.h>
#include <winioctl.h>

#include <fcntl.h>

#include <cstring>
#include <utility>
#include <vector>

#include "lib/try.hpp"
#include "platform/windows/core/nt_file.hpp"
#include "platform/windows/core/os_error.hpp"

// Older MinGW headers lack the flag; the system ignores it where developer mode is off.
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace ql {

namespace win = platform::windows;

struct OpenFolder::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~State() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

namespace {

// The attributes a copy carries over; the others (folder, reparse point, ...) follow from the entry.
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

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_;
};

SysResult<Handle> open_in(HANDLE folder, const std::filesystem::path& name, ACCESS_MASK access, ULONG disposition,
                          ULONG options, ULONG attributes = 0) {
  return Handle(QL_TRY(win::open_relative(folder, name, access, disposition, options, attributes)));
}

using win::Reparse;
using win::reparse_kind;

// The refusal of a reparse point that is neither a link nor a file: the system's own error for a reparse
// point it cannot open.
std::error_code foreign_entry() { return win::win32_error(ERROR_CANT_ACCESS_FILE); }

// What the handle's entry is, by its own attributes (a link opened as itself reports the link).
struct Facts {
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD tag = 0;
  Reparse reparse = Reparse::None;
  bool folder() const { return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool plain_folder() const { return folder() && reparse == Reparse::None; }
};

SysResult<std::vector<std::byte>> reparse_data(HANDLE handle) {
  std::vector<std::byte> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD length = 0;
  if (!::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                         &length, nullptr))
    return std::unexpected(win::last_win32_error());
  if (length < sizeof(ReparseData)) return std::unexpected(win::win32_error(ERROR_INVALID_REPARSE_DATA));
  data.resize(length);
  return data;
}

SysResult<Facts> facts_of(HANDLE handle) {
  Facts facts;
  if (!::GetFileInformationByHandle(handle, &facts.info)) return std::unexpected(win::last_win32_error());
  if ((facts.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const auto data = QL_TRY(reparse_data(handle));
    std::memcpy(&facts.tag, data.data(), sizeof facts.tag);
  }
  facts.reparse = reparse_kind(facts.info.dwFileAttributes, facts.tag);
  return facts;
}

std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

EntryInfo entry_info(const Facts& facts) {
  const auto& f = facts.info;
  EntryInfo info;
  info.kind = facts.reparse == Reparse::Link                         ? EntryKind::Link
              : (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder
              : (f.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0    ? EntryKind::Other
                                                                     : EntryKind::File;
  info.size = info.kind == EntryKind::Folder ? 0 : (static_cast<std::uint64_t>(f.nFileSizeHigh) << 32) | f.nFileSizeLow;
  info.mode = f.dwFileAttributes & kCopiedAttributes;
  info.accessed = ticks(f.ftLastAccessTime);
  info.modified = ticks(f.ftLastWriteTime);
  return info;
}

// The folder `name` inside `folder`, held for listing, walking and its attributes; anything but a plain
// folder there is refused.
SysResult<HANDLE> open_child_folder(HANDLE folder, const std::filesystem::path& name) {
  auto handle = QL_TRY(open_in(folder, name, GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE));
  const auto facts = QL_TRY(facts_of(handle.get()));
  if (!facts.plain_folder()) return std::unexpected(win::win32_error(ERROR_CANT_ACCESS_FILE));
  return handle.release();
}

// Times and copied attributes through the handle, so they land on what was opened.
SysResult<void> apply_attributes(HANDLE handle, const EntryInfo& info) {
  FILE_BASIC_INFO basic{};
  basic.LastAccessTime.QuadPart = info.accessed;
  basic.LastWriteTime.QuadPart = info.modified;
  // Zero would leave the attributes as they are; a folder keeps its folder attribute whatever is set.
  basic.FileAttributes = info.mode == 0 ? FILE_ATTRIBUTE_NORMAL : info.mode;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic))
    return std::unexpected(win::last_win32_error());
  return {};
}

// Deletes the entry the handle holds (opened with DELETE). The name goes at once where the file system
// has POSIX-semantics deletion, otherwise once the last handle to it closes.
SysResult<void> dispose(HANDLE handle) {
  // The extended class and its flags, which the headers give only for newer targets than ours.
  constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDelete = 0x1, kPosixSemantics = 0x2;
  DWORD flags = kDelete | kPosixSemantics;
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &flags, sizeof flags)) return {};
  const DWORD code = ::GetLastError();
  if (code != ERROR_INVALID_PARAMETER && code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED)
    return std::unexpected(win::win32_error(code));
  FILE_DISPOSITION_INFO classic{};
  classic.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic))
    return std::unexpected(win::last_win32_error());
  return {};
}

// The entry `name` inside `folder` removed when it is not a folder: a file (read-only ones refused, as
// DeleteFileW refuses them, unless `clear_read_only`), or a link of any kind, never what it names.
SysResult<void> remove_non_folder(HANDLE folder, const std::filesystem::path& name, bool clear_read_only) {
  const auto handle =
      QL_TRY(open_in(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0));
  const auto facts = QL_TRY(facts_of(handle.get()));
  if (facts.plain_folder()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (facts.reparse == Reparse::Foreign) return std::unexpected(foreign_entry());
  if (clear_read_only && (facts.info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};
    const DWORD kept = facts.info.dwFileAttributes & kCopiedAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    basic.FileAttributes = kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
    if (!::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic))
      return std::unexpected(win::last_win32_error());
  }
  return dispose(handle.get());
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The file `name` inside `folder` open for reading its bytes: a plain file as opened; a compressed or
// deduplicated one opened again through the system's filter (which serves its bytes), and kept only when
// it is still the same file; a link or any other reparse point refused.
SysResult<Handle> open_file_to_read(HANDLE folder, const std::filesystem::path& name) {
  constexpr ULONG kOptions = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
  auto handle = QL_TRY(open_in(folder, name, GENERIC_READ, FILE_OPEN, kOptions));
  const auto facts = QL_TRY(facts_of(handle.get()));
  if (facts.reparse == Reparse::None) return handle;
  if (facts.reparse != Reparse::FileBacked) return std::unexpected(foreign_entry());
  Handle served(QL_TRY(win::open_relative(folder, name, GENERIC_READ, FILE_OPEN, kOptions, 0, true)));
  BY_HANDLE_FILE_INFORMATION again{};
  if (!::GetFileInformationByHandle(served.get(), &again)) return std::unexpected(win::last_win32_error());
  if (!same_file(facts.info, again)) return std::unexpected(foreign_entry());
  return served;
}

// A new file `name` inside `folder` for a copy's bytes; a non-folder entry there is replaced.
SysResult<Handle> create_copy(HANDLE folder, const std::filesystem::path& name) {
  constexpr ACCESS_MASK kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  auto created = open_in(folder, name, kAccess, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (created || created.error() != std::errc::file_exists) return created;
  QL_TRY(remove_non_folder(folder, name, true));
  return open_in(folder, name, kAccess, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
}

SysResult<std::uint64_t> copy_bytes(HANDLE in, HANDLE out) {
  std::vector<std::byte> buffer(std::size_t{1} << 20);
  std::uint64_t copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) return copied;
      return std::unexpected(win::win32_error(code));
    }
    if (got == 0) return copied;
    for (DWORD done = 0; done < got;) {
      DWORD wrote = 0;
      if (!::WriteFile(out, buffer.data() + done, got - done, &wrote, nullptr))
        return std::unexpected(win::last_win32_error());
      done += wrote;
    }
    copied += got;
  }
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
SysResult<void> make_junction(HANDLE folder, const std::filesystem::path& name, std::vector<std::byte> data) {
  const auto made = QL_TRY(open_in(folder, name, GENERIC_READ | GENERIC_WRITE, FILE_CREATE, FILE_DIRECTORY_FILE));
  DWORD unused = 0;
  if (!::DeviceIoControl(made.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                         &unused, nullptr))
    return std::unexpected(win::last_win32_error());
  return {};
}

// Where the folder is now, in the extended form, for the one call that takes no folder handle.
SysResult<std::wstring> current_path(HANDLE folder) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(win::last_win32_error());
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the needed size, terminator included
  }
}

}  // namespace

SysResult<OpenFolder> OpenFolder::open(const std::filesystem::path& path, FollowLinks follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (follow == FollowLinks::No) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle handle(::CreateFileW(win::win32_path(path).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                              nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return std::unexpected(win::last_win32_error());
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!::GetFileInformationByHandle(handle.get(), &facts)) return std::unexpected(win::last_win32_error());
  const bool folder = (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!folder || (reparse && follow == FollowLinks::No))
    return std::unexpected(win::win32_error(folder ? ERROR_CANT_ACCESS_FILE : ERROR_DIRECTORY));
  return OpenFolder(new State{handle.release()});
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
  // Listed from the handle, from the start each time.
  alignas(LARGE_INTEGER) std::byte buffer[64 * 1024];
  std::vector<std::filesystem::path> out;
  FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(state_->handle, query, buffer, sizeof buffer)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) return out;
      return std::unexpected(win::win32_error(code));
    }
    query = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") out.emplace_back(std::wstring(name));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

SysResult<EntryInfo> OpenFolder::info() const { return entry_info(QL_TRY(facts_of(state_->handle))); }

SysResult<EntryInfo> OpenFolder::info(const std::filesystem::path& name) const {
  const auto handle = QL_TRY(open_in(state_->handle, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0));
  const auto facts = QL_TRY(facts_of(handle.get()));
  if (facts.reparse == Reparse::Foreign) return std::unexpected(foreign_entry());
  return entry_info(facts);
}

SysResult<OpenFolder> OpenFolder::child(const std::filesystem::path& name) const {
  return OpenFolder(new State{QL_TRY(open_child_folder(state_->handle, name))});
}

SysResult<void> OpenFolder::make_folder(const std::filesystem::path& name, unsigned) const {
  QL_TRY(open_in(state_->handle, name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE));
  return {};
}

SysResult<void> OpenFolder::remove_entry(const std::filesystem::path& name) const {
  return remove_non_folder(state_->handle, name, false);
}

SysResult<void> OpenFolder::remove_folder(const std::filesystem::path& name) const {
  // Opened as itself: a folder link or junction is an entry, not a folder.
  const auto handle = QL_TRY(open_in(state_->handle, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0));
  const auto facts = QL_TRY(facts_of(handle.get()));
  if (!facts.plain_folder()) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return dispose(handle.get());
}

SysResult<UniqueFd> OpenFolder::create_file(const std::filesystem::path& name, unsigned mode_bits) const {
  // FILE_CREATE on the reparse point itself: a link at the name, dangling or not, fails the call.
  // Without the owner's write bit the file is made read-only, as POSIX modes would make it.
  const ULONG attributes = (mode_bits & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  auto handle = QL_TRY(open_in(state_->handle, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                               FILE_NON_DIRECTORY_FILE, attributes));
  return win::fd_from_handle(handle.release(), _O_WRONLY);
}

SysResult<std::uint64_t> OpenFolder::copy_file(const std::filesystem::path& name, const OpenFolder& to,
                                               const EntryInfo& info) const {
  const auto in = QL_TRY(open_file_to_read(state_->handle, name));
  const auto out = QL_TRY(create_copy(to.state_->handle, name));
  const std::uint64_t copied = QL_TRY(copy_bytes(in.get(), out.get()));
  // After the last write, which would move the modification time again.
  QL_TRY(apply_attributes(out.get(), info));
  return copied;
}

SysResult<std::uint64_t> OpenFolder::copy_link(const std::filesystem::path& name, const OpenFolder& to,
                                               const EntryInfo& info) const {
  const auto from = QL_TRY(open_in(state_->handle, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0));
  const auto facts = QL_TRY(facts_of(from.get()));
  if (facts.reparse != Reparse::Link) return std::unexpected(foreign_entry());
  const auto data = QL_TRY(reparse_data(from.get()));
  if (facts.tag == IO_REPARSE_TAG_MOUNT_POINT) {
    QL_TRY(make_junction(to.state_->handle, name, data));
    return info.size;
  }
  const std::wstring target = QL_TRY(ql::link_target(data));
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (facts.folder()) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  // Symbolic links are made by path only: the destination folder's path as its handle names it now.
  const std::wstring at = QL_TRY(current_path(to.state_->handle)) + L"\\" + name.native();
  if (!::CreateSymbolicLinkW(at.c_str(), target.c_str(), flags)) return std::unexpected(win::last_win32_error());
  return info.size;
}

SysResult<std::filesystem::path> OpenFolder::link_target(const std::filesystem::path& name) const {
  const auto entry = QL_TRY(open_in(state_->handle, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0));
  const auto facts = QL_TRY(facts_of(entry.get()));
  if (facts.reparse != Reparse::Link) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return std::filesystem::path(QL_TRY(ql::link_target(QL_TRY(reparse_data(entry.get())))));
}

SysResult<void> OpenFolder::set_attributes(const EntryInfo& info) const {
  return apply_attributes(state_->handle, info);
}

SysResult<FolderId> OpenFolder::identity() const {
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!::GetFileInformationByHandle(state_->handle, &facts)) return std::unexpected(win::last_win32_error());
  return FolderId{facts.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow};
}

SysResult<OpenFolder> OpenFolder::parent() const {
  // Relative opens take no "..": the folder that holds this one where it is now, by the path the system
  // gives for the handle; the caller's identity check refuses whatever else now stands there.
  Handle handle(
      QL_TRY(win::open_holding_folder(state_->handle, GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_DIRECTORY_FILE)));
  const auto facts = QL_TRY(facts_of(handle.get()));
  if (!facts.plain_folder()) return std::unexpected(win::win32_error(ERROR_CANT_ACCESS_FILE));
  return OpenFolder(new State{handle.release()});
}

}  // namespace ql

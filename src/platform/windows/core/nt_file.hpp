#pragma once
// What the Win32 halves of the file layer share: every path handed to a Win32 file call in the form
// that holds whatever its length, and names opened relative to a folder held open (NtCreateFile with a
// root folder), so that a walk from handles never goes through a path that could be swapped meanwhile.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/fd.hpp"

namespace ql::platform::windows {

// The path as Win32 file calls take it: the extended-length form where it is long (path_text's
// extended_length_path; the current folder is read only for a relative path), otherwise as given.
std::wstring win32_path(const std::filesystem::path& path);

// Opens `name`, one name inside the folder `folder` ("\\", "/", "." and ".." refused: invalid_argument),
// with NtCreateFile: `disposition` and `options` as it takes them (FILE_OPEN, FILE_CREATE;
// FILE_DIRECTORY_FILE, ...), synchronous, shared for reading, writing and deletion, not inheritable. A
// reparse point at the name is opened as itself (FILE_OPEN_REPARSE_POINT) unless `follow_reparse`.
SysResult<HANDLE> open_relative(HANDLE folder, const std::filesystem::path& name, ACCESS_MASK access, ULONG disposition,
                                ULONG options, ULONG attributes = 0, bool follow_reparse = false);

// Opens the folder that holds the entry `handle` is open on, where it is now, by the object name the
// system keeps for the handle (its NT path, whatever its length), with NtCreateFile as above; the
// folder itself is opened, never a reparse point's target.
SysResult<HANDLE> open_holding_folder(HANDLE handle, ACCESS_MASK access, ULONG options);

// A descriptor of the C run time that owns `handle` (closed here when none can be had); `crt_flags`
// as _open_osfhandle takes them (_O_RDONLY, _O_WRONLY, _O_RDWR, _O_APPEND).
SysResult<UniqueFd> fd_from_handle(HANDLE handle, int crt_flags);

// What an entry with these attributes and reparse tag is to the file layer: no reparse point; a link
// (a symbolic link or a junction, read and copied as itself); a file whose bytes the system serves
// (compressed by the system or deduplicated); or foreign (a cloud-sync placeholder, say), which is
// refused wherever it is met.
enum class Reparse : std::uint8_t { None, Link, FileBacked, Foreign };
Reparse reparse_kind(DWORD attributes, DWORD tag);

}  // namespace ql::platform::windows

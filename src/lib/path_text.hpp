#pragma once
// Text and paths meet here only. Settings, page arguments and environment values are UTF-8 text; a
// path's native form is bytes on Linux and UTF-16 on Windows, where a std::string would be read in the
// ANSI code page instead of as UTF-8 (so "Zoé" would name another folder).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ql {

// The path that UTF-8 text names. On Linux the bytes are the name, as given; on Windows each invalid
// UTF-8 sequence becomes U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, for the page, the settings and messages. A name that is not valid Unicode
// (bytes that are not UTF-8 here, an unpaired surrogate on Windows) is converted with U+FFFD in place of
// each fault.
std::string path_to_utf8(const std::filesystem::path& path);

// Win32 paths of at least this many characters get the extended-length form: below it every Win32 file
// call (CreateDirectoryW's limit is the shortest) takes the path as it is.
inline constexpr std::size_t kExtendedPathFrom = 248;

// The form of the Win32 path `path` that a Win32 file call takes whatever the system's long-path policy:
// a path of at least kExtendedPathFrom characters once made absolute gets the extended-length prefix
// ("\\?\C:\...", or "\\?\UNC\server\share\..."). That prefix turns off the system's own
// normalisation, so it is done here first: a relative path is taken from `current_folder` (an absolute
// Win32 path), "/" becomes "\", repeated separators and "." go, ".." steps back as text (never above
// the root), and the last name loses its trailing dots and spaces. A shorter path, one already in the
// extended or device form ("\\?\", "\\.\", "\??\"), and a drive-relative one of another drive
// ("D:x", whose folder only the system knows) stay as given. Pure text: the same on every platform.
std::wstring extended_length_path(std::wstring_view path, std::wstring_view current_folder);

}  // namespace ql

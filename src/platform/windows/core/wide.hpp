#pragma once
// UTF-8 inside the launcher, UTF-16 only at the Win32 calls: the two conversions, both strict.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ql::platform::windows {

// Nothing when the bytes are not valid UTF-8.
std::optional<std::wstring> to_wide(std::string_view utf8);
// Nothing when the text holds an unpaired surrogate (not valid UTF-16).
std::optional<std::string> to_utf8(std::wstring_view utf16);
// Unpaired surrogates become U+FFFD; for texts the system wrote (error messages, names) that must
// still be shown.
std::string to_utf8_lossy(std::wstring_view utf16);

// A path's text as UTF-8; nothing when the native (UTF-16) name is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

}  // namespace ql::platform::windows

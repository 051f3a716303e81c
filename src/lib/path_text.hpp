#pragma once
// Text and paths meet here only. Settings, page arguments and environment values are UTF-8 text; a
// path's native form is bytes on Linux and UTF-16 on Windows, where a std::string would be read in the
// ANSI code page instead of as UTF-8 (so "Zoé" would name another folder).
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

}  // namespace ql

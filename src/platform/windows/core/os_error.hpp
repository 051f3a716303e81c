#pragma once
// Win32 error numbers as error codes whose message is the system's own text, so that the core's io
// conversion renders them as "<system text> (os error N)".
#include <cstdint>
#include <string>
#include <system_error>

namespace ql::platform::windows {

const std::error_category& win32_category();
std::error_code win32_error(std::uint32_t code);
// GetLastError() as an error code.
std::error_code last_win32_error();
// The system's text for a Win32 error number, UTF-8, without the line break it ends with; a number
// the system has no text for gives "Unknown error N".
std::string win32_error_text(std::uint32_t code);

}  // namespace ql::platform::windows

#pragma once
// The launcher's own error conditions, for the failures at the platform interface that have no system
// error number; everything else there is the system's own code (errno on Linux, the Win32 number on
// Windows). Their message is the text the page shows, and the io conversion renders it without an
// error number.
#include <system_error>
#include <type_traits>

namespace ql {

enum class LauncherErrc {
  unknown_path = 1,          // the system names no roaming application-data folder
  no_arguments,              // the process was started without even its program's name
  arguments_not_unicode,     // the process's arguments cannot be read as Unicode
  argument_not_utf8,         // an argument handed to a program to start is not valid UTF-8
  environment_not_settable,  // a variable for a child's environment has a name or value the system cannot take
};

const std::error_category& launcher_category();
std::error_code make_error_code(LauncherErrc code);

}  // namespace ql

template <>
struct std::is_error_code_enum<ql::LauncherErrc> : std::true_type {};

#pragma once
// File names Windows does not keep as given: device names it reserves in every folder, names it
// changes (a trailing dot or blank dropped, ':' read as a stream or drive) and characters it refuses.
#include <array>
#include <string_view>

#include "lib/ascii.hpp"

namespace ql {

// "CON", "nul.txt", "Com1.tar.gz", "LPT\xC2\xB9", "CONOUT$": the part before the first dot, trailing
// blanks dropped, is a device name (ASCII case ignored), so the name opens the device instead of a
// file. The console's own names and "CLOCK$" are judged the same way: which of their forms the system
// maps to the device has changed between versions.
constexpr bool is_windows_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  constexpr std::array<std::string_view, 7> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
  for (const auto device : kPlain)
    if (ascii::equal_ignoring_case(base, device)) return true;
  for (const std::string_view port : {std::string_view("com"), std::string_view("lpt")}) {
    if (base.size() < 4 || !ascii::starts_with_ignoring_case(base, port)) continue;
    const std::string_view number = base.substr(3);
    if (number.size() == 1 && ascii::is_digit(number[0])) return true;
    // The superscript digits one to three, in UTF-8.
    if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
  }
  return false;
}

// A character no Windows file name holds: a control character, or one the system reads as a wildcard,
// a redirection or a quote ('*' and '?' would also match other names in a lookup).
constexpr bool is_windows_refused_char(char c) {
  constexpr std::string_view kRefused = "*?<>|\"";
  return static_cast<unsigned char>(c) < 0x20 || kRefused.find(c) != std::string_view::npos;
}

// True when Windows would open another file than `name` names, or none: a device name, a trailing dot
// or blank, a ':' or a refused character. "." and ".." are not names and answer false.
constexpr bool windows_alters_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ' || is_windows_device_name(name)) return true;
  for (const char c : name)
    if (c == ':' || is_windows_refused_char(c)) return true;
  return false;
}

}  // namespace ql

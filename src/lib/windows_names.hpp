#pragma once
// File names Windows does not keep as given: device names it reserves in every folder, and names it
// changes (a trailing dot or blank dropped, ':' read as a stream or drive).
#include <array>
#include <string_view>

#include "lib/ascii.hpp"

namespace ql {

// "CON", "nul.txt", "Com1.tar.gz", "LPT\xC2\xB9": the part before the first dot, trailing blanks
// dropped, is a device name (ASCII case ignored), so the name opens the device instead of a file.
constexpr bool is_windows_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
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

// True when Windows would open another file than `name` names: a device name, a trailing dot or
// blank, or a ':'. "." and ".." are not names and answer false.
constexpr bool windows_alters_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.back() == '.' || name.back() == ' ' || name.find(':') != std::string_view::npos ||
         is_windows_device_name(name);
}

}  // namespace ql

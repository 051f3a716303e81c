#include "lib/path_text.hpp"

#include <type_traits>

#include "lib/utf8.hpp"

namespace ql {
namespace {

using NativeChar = std::filesystem::path::value_type;

// UTF-16 to UTF-8, an unpaired surrogate becoming U+FFFD.
template <class Unit>
std::string utf16_lossy(std::basic_string_view<Unit> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    const char32_t unit = static_cast<char16_t>(units[i++]);
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i < units.size() && static_cast<char16_t>(units[i]) >= 0xDC00 &&
        static_cast<char16_t>(units[i]) <= 0xDFFF) {
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char16_t>(units[i++]) - 0xDC00);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      code_point = 0xFFFD;
    }
    append_utf8(out, code_point);
  }
  return out;
}

// Both branches must compile on both platforms, so they depend on the native character type.
template <class Char>
std::basic_string<Char> native_from_utf8(std::string_view text) {
  if constexpr (std::is_same_v<Char, char>) {
    return std::string(text);
  } else {
    // The char8_t form is decoded as UTF-8 on every platform; it must be valid for that.
    const std::string valid = utf8_lossy(text);
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(valid.data()), valid.size()))
        .native();
  }
}

template <class Char>
std::string utf8_from_native(std::basic_string_view<Char> native) {
  if constexpr (std::is_same_v<Char, char>) {
    return utf8_lossy(native);
  } else {
    return utf16_lossy(native);
  }
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) { return native_from_utf8<NativeChar>(text); }

std::string path_to_utf8(const std::filesystem::path& path) {
  return utf8_from_native(std::basic_string_view<NativeChar>(path.native()));
}

}  // namespace ql

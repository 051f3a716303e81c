/*
 * Converts between the launcher's UTF-8 and Win32's UTF-16 by hand. to_wide checks the bytes once
 * with is_valid_utf8 and then decodes them trusting the lead bytes, while the UTF-16 side walks
 * code points with next_code_point and writes each one through append_utf8. The strict forms give
 * nothing on the first bad input; to_utf8_lossy instead puts U+FFFD in place of each unpaired
 * surrogate.
 */
#include "platform/windows/core/wide.hpp"

#include "lib/utf8.hpp"

namespace ql::platform::windows {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes one code point at `i`; an unpaired surrogate gives nothing and moves on by one unit.
std::optional<char32_t> next_code_point(std::wstring_view text, std::size_t& i) {
  // Going through char16_t keeps the unit in 0-0xFFFF whatever the sign of wchar_t. Example: D83D
  // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const char32_t unit = static_cast<char16_t>(text[i++]);
  if (is_high_surrogate(unit)) {
    if (i < text.size() && is_low_surrogate(static_cast<char16_t>(text[i]))) {
      const char32_t low = static_cast<char16_t>(text[i++]);
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    return std::nullopt;
  }
  if (is_low_surrogate(unit)) return std::nullopt;
  return unit;
}

}  // namespace

std::optional<std::wstring> to_wide(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone fixes the length because the text was validated above: 0x41 gives 1,
    // 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    // Code points past U+FFFF split into a pair: 0x1F600 - 0x10000 = 0xF600 gives high 0xD800 +
    // 0x3D and low 0xDC00 + 0x200.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size();) {
    auto cp = next_code_point(utf16, i);
    if (!cp) return std::nullopt;
    append_utf8(out, *cp);
  }
  return out;
}

std::string to_utf8_lossy(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size();) append_utf8(out, next_code_point(utf16, i).value_or(kReplacement));
  return out;
}

std::optional<std::string> path_utf8(const std::filesystem::path& path) { return to_utf8(path.native()); }

}  // namespace ql::platform::windows

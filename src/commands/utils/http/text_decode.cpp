#include "commands/utils/http/text_decode.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "lib/ascii.hpp"
#include "lib/charset_decode.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<std::uint8_t>(bytes[i]), b = static_cast<std::uint8_t>(bytes[i + 1]);
    return static_cast<char16_t>(little_endian ? (b << 8) | a : (a << 8) | b);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < bytes.size()) {
        const char16_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);  // a lone trailing byte
  return out;
}

// 0x80-0x9F of windows-1252; the rest matches Latin-1. 0 marks the five unassigned bytes, which the
// web platform maps to the C1 control of the same number.
constexpr std::array<char16_t, 32> kCp1252High{0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                               0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string decode_cp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0) cp = kCp1252High[b - 0x80];
    append_utf8(out, cp);
  }
  return out;
}

// A name as a server may write it: letters, digits and ".:_-" only, so that no converter option ("//")
// rides along with it.
bool is_plain_charset_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string charset_from_content_type(std::string_view content_type) {
  // Parameters follow the media type after ';'; only "charset" matters here.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const std::size_t end = rest.find(';');
    std::string_view param = ascii::trim(rest.substr(0, end));
    pos = end == std::string_view::npos ? end : pos + 1 + end;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || ascii::lower(ascii::trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = ascii::trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return ascii::lower(value);
  }
  return {};
}

TextEncoding encoding_from_charset(std::string_view name) {
  if (name.empty() || name == "utf-8" || name == "utf8") return TextEncoding::Utf8;
  if (name == "utf-16le" || name == "utf-16") return TextEncoding::Utf16Le;
  if (name == "utf-16be") return TextEncoding::Utf16Be;
  if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "windows-1252" || name == "ascii" ||
      name == "cp1252")
    return TextEncoding::Windows1252;
  return TextEncoding::Iconv;
}

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  const std::string charset = charset_from_content_type(content_type);
  TextEncoding encoding = encoding_from_charset(charset);
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = TextEncoding::Utf8;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = TextEncoding::Utf16Le;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = TextEncoding::Utf16Be;
    bytes.remove_prefix(2);
  }
  switch (encoding) {
    case TextEncoding::Utf16Le:
      return decode_utf16(bytes, true);
    case TextEncoding::Utf16Be:
      return decode_utf16(bytes, false);
    case TextEncoding::Windows1252:
      return decode_cp1252(bytes);
    case TextEncoding::Iconv:
      if (auto text = is_plain_charset_name(charset) ? decode_charset(bytes, charset) : std::nullopt)
        return std::move(*text);
      break;
    case TextEncoding::Utf8:
      break;
  }
  return utf8_lossy(bytes);
}

}  // namespace ql

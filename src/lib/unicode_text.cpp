#include "lib/unicode_text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/unicode_tables.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace {

using unicode_tables::CodeRange;

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// One well-formed UTF-8 sequence at the start of `bytes`, or nothing.
std::optional<Decoded> decode_one(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, code = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, code = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

// The last well-formed sequence that ends at `end`, or nothing.
std::optional<Decoded> decode_last(std::string_view bytes) {
  for (std::size_t length = 1; length <= 4 && length <= bytes.size(); ++length) {
    auto decoded = decode_one(bytes.substr(bytes.size() - length));
    if (decoded && decoded->length == length) return decoded;
  }
  return std::nullopt;
}

bool in_ranges(std::span<const CodeRange> ranges, char32_t code) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                             [](char32_t value, const CodeRange& range) { return value < range.first; });
  return it != ranges.begin() && code <= std::prev(it)->last;
}

bool is_cased(char32_t code) { return in_ranges(unicode_tables::cased(), code); }
bool is_case_ignorable(char32_t code) { return in_ranges(unicode_tables::case_ignorable(), code); }

std::vector<std::optional<char32_t>> decode_all(std::string_view text, std::vector<std::size_t>& lengths) {
  std::vector<std::optional<char32_t>> codes;
  for (std::size_t pos = 0; pos < text.size();) {
    auto decoded = decode_one(text.substr(pos));
    codes.push_back(decoded ? std::optional(decoded->code_point) : std::nullopt);
    lengths.push_back(decoded ? decoded->length : 1);
    pos += lengths.back();
  }
  return codes;
}

// Final_Sigma: a cased letter before (skipping case-ignorables) and none after.
bool is_final_sigma(const std::vector<std::optional<char32_t>>& codes, std::size_t at) {
  bool cased_before = false;
  for (std::size_t i = at; i-- > 0;) {
    if (!codes[i]) break;
    if (is_case_ignorable(*codes[i])) continue;
    cased_before = is_cased(*codes[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < codes.size(); ++i) {
    if (!codes[i]) return true;
    if (is_case_ignorable(*codes[i])) continue;
    return !is_cased(*codes[i]);
  }
  return true;
}

}  // namespace

bool is_unicode_white_space(char32_t code_point) { return in_ranges(unicode_tables::white_space(), code_point); }

std::string_view trim_unicode(std::string_view text) {
  while (auto first = decode_one(text)) {
    if (!is_unicode_white_space(first->code_point)) break;
    text.remove_prefix(first->length);
  }
  while (auto last = decode_last(text)) {
    if (!is_unicode_white_space(last->code_point)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

std::string to_lower_unicode(std::string_view text) {
  std::vector<std::size_t> lengths;
  const auto codes = decode_all(text, lengths);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < codes.size(); pos += lengths[i], ++i) {
    if (!codes[i]) {
      out.append(text.substr(pos, lengths[i]));
      continue;
    }
    const char32_t code = *codes[i];
    if (code < 0x80) {
      out += (code >= 'A' && code <= 'Z') ? static_cast<char>(code - 'A' + 'a') : static_cast<char>(code);
      continue;
    }
    if (code == 0x03A3) {
      append_utf8(out, is_final_sigma(codes, i) ? 0x03C2 : 0x03C3);
      continue;
    }
    const auto special = unicode_tables::special_lower();
    auto sp =
        std::lower_bound(special.begin(), special.end(), code,
                         [](const unicode_tables::SpecialLower& entry, char32_t value) { return entry.code < value; });
    if (sp != special.end() && sp->code == code) {
      for (std::uint8_t k = 0; k < sp->length; ++k) append_utf8(out, sp->lower[k]);
      continue;
    }
    const auto simple = unicode_tables::simple_lower();
    auto it =
        std::lower_bound(simple.begin(), simple.end(), code,
                         [](const unicode_tables::LowerMapping& entry, char32_t value) { return entry.code < value; });
    append_utf8(out, it != simple.end() && it->code == code ? it->lower : code);
  }
  return out;
}

}  // namespace ql

#pragma once
// UTF-8 checks shared by every reader of outside bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace ql {

bool is_valid_utf8(std::string_view bytes);
// Each maximal invalid subsequence becomes U+FFFD, as decoders on the web platform do.
std::string utf8_lossy(std::string_view bytes);
// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);
// How many UTF-16 code units the UTF-8 text takes: one per code point, two for one above U+FFFF. Bytes
// that are not UTF-8 count as utf8_lossy reads them (one U+FFFD each at most).
std::size_t utf16_length(std::string_view utf8);
// The longest start of `bytes` of at most `max_bytes` that ends between sequences: a cut never splits a
// well-formed sequence (an ill-formed one counts as its own pieces, as utf8_lossy reads it).
std::string_view utf8_prefix(std::string_view bytes, std::size_t max_bytes);

// The text without the code points of Unicode's White_Space property at either end. Bytes that are not
// UTF-8 are not white space and stay.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ql

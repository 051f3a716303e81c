#pragma once
// UTF-8 checks shared by every reader of outside bytes.
#include <string>
#include <string_view>

namespace ql {

bool is_valid_utf8(std::string_view bytes);
// Each maximal invalid subsequence becomes U+FFFD, as decoders on the web platform do.
std::string utf8_lossy(std::string_view bytes);
// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace ql

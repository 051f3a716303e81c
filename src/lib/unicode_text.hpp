#pragma once
// Unicode text helpers over UTF-8, from the generated tables (unicode_tables.cpp), so that every
// build and every C library agree on what is white space and what a lower-case letter is.
#include <string>
#include <string_view>

namespace ql {

bool is_unicode_white_space(char32_t code_point);

// `text` without the White_Space characters at both ends. Bytes that are not UTF-8 are never trimmed.
std::string_view trim_unicode(std::string_view text);

// The full lower-case mapping: the unconditional multi-character mappings (U+0130 becomes "i" and a
// combining dot) and the final-sigma rule (a capital sigma that ends a word becomes U+03C2). Bytes that
// are not UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

}  // namespace ql

#pragma once
// Response bodies as text: the charset named by Content-Type, overridden by a byte-order mark, UTF-8
// when neither names a known one. UTF-8, UTF-16 and windows-1252 (with its aliases) are decoded here;
// any other charset the C library's iconv knows is decoded through it. Undecodable bytes become
// U+FFFD; decoding never fails.
#include <string>
#include <string_view>

namespace ql {

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Windows1252, Iconv };

// The "charset" parameter of a Content-Type value, lower case and unquoted; empty when there is none.
std::string charset_from_content_type(std::string_view content_type);

// The encoding a charset name stands for: Iconv for a name that is none of ours (whether iconv knows
// it is found out when decoding), UTF-8 for an empty name.
TextEncoding encoding_from_charset(std::string_view charset);

// Decodes `bytes` to UTF-8. A leading byte-order mark picks the encoding and is dropped.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace ql

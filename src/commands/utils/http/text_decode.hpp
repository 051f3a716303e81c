#pragma once
// Response bodies as text: the charset named by Content-Type, overridden by a byte-order mark, UTF-8
// when neither names a known one. Undecodable bytes become U+FFFD; decoding never fails.
#include <string>
#include <string_view>

namespace ql {

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// The encoding a Content-Type value names, UTF-8 when it names none or one not known here.
TextEncoding encoding_from_content_type(std::string_view content_type);

// Decodes `bytes` to UTF-8. A leading byte-order mark picks the encoding and is dropped.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace ql

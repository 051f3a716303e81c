#pragma once
// Text in a named character set, as UTF-8, by the system's converter (iconv on Linux, the code pages on
// Windows).
#include <optional>
#include <string>
#include <string_view>

namespace ql {

// Nothing when the system does not know the charset (a lower-case name as a server writes it). A byte
// sequence it cannot convert becomes U+FFFD.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset);

}  // namespace ql

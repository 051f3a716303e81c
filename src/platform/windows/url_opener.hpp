#pragma once
// How an address goes to the system's handler for its scheme (the default browser, the mail program):
// the shell's "open" verb on the address alone, never a command line.
#include <expected>
#include <string>
#include <string_view>

namespace ql::platform::windows {

// `url` is already checked by the caller (its scheme and characters); the error is the system's text.
std::expected<void, std::string> open_url_with_system(std::string_view url);

}  // namespace ql::platform::windows

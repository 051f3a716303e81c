#pragma once
// Addresses of the content API.
#include <string>
#include <string_view>

namespace ql {

class AppHandle;

// The value without the blanks around it: with a scheme (an absolute address, in any letter case and of
// any scheme, for the caller to accept or refuse) it stays as it is; anything else is a path on the base,
// joined to it with exactly one "/" (an empty value is the base).
std::string resolve_api_url(std::string_view api_base, std::string_view value);

// The URL as it may appear in a message: without its query string or fragment, which can carry tokens.
std::string url_for_message(std::string_view url);

// The page command: the content API base the launcher talks to.
std::string get_api_base(const AppHandle& app);

}  // namespace ql

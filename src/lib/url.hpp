#pragma once
// The one reader of URL text (the generic syntax: scheme ":" ["//" authority] path ["?" query] ["#"
// fragment]). Every layer that takes an address apart, compares origins or decodes escapes asks here, so
// that no two places read one address two ways. Pure text: nothing is resolved or fetched.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ql::url {

struct Url {
  std::string scheme;                    // lower case
  bool has_authority = false;            // "//" followed the scheme
  std::optional<std::string> user_info;  // as written, without its "@"; never part of the host
  std::string host;                      // lower case; an IPv6 literal without its brackets
  bool ipv6 = false;                     // the host was written in brackets
  std::optional<std::uint16_t> port;     // as written; nothing when absent or empty
  std::string path;                      // as written, escapes kept; empty when none follows
  std::optional<std::string> query;      // without its "?"
  std::optional<std::string> fragment;   // without its "#"

  // The written port, else the scheme's default; nothing when there is neither.
  std::optional<std::uint16_t> port_or_default() const;
  // The host as an authority writes it: an IPv6 literal in brackets.
  std::string bracketed_host() const;
};

// Why a text was refused ("the port is not a number"); callers wrap it in their own message.
using Reason = std::string;

template <class T>
using Read = std::expected<T, Reason>;

// An absolute URL. Refused: a text without a scheme (a path, a bare host), a space or control character
// anywhere, more than one "@" in the authority, a bracketed host that is not closed or not an IPv6
// literal, a host character other than letters, digits, "-", ".", "_", "~" and non-ASCII bytes, a port
// that is not a number up to 65535, and a missing host where the scheme needs one (http, https, ws, wss).
Read<Url> parse(std::string_view text);

// The scheme as written ("HTTPS" of "HTTPS://host/"): a letter, then letters, digits, "+", "-" or ".",
// up to the first ":". Nothing for a path or any other text. Judged on the scheme alone, so an address
// of another scheme shows its scheme even when the rest would not be read.
std::optional<std::string_view> scheme_of(std::string_view text);

// 80 for http and ws, 443 for https and wss; nothing for any other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The origin as the web writes it, and as pages, Origin headers and content policies compare it:
// "scheme://host[:port]", scheme and host in lower case, an IPv6 literal in brackets, the port left out
// when it is the scheme's default, user info never. Refused for an address without a host.
Read<std::string> origin(const Url& url);
Read<std::string> origin_of(std::string_view text);

enum class Plus : bool { Kept, Space };
// "%XX" becomes its byte (the result is bytes, not necessarily UTF-8); a "%" without two hex digits
// after it stays as written. With Plus::Space, "+" becomes a space, as forms and query strings mean it.
std::string percent_decode(std::string_view text, Plus plus = Plus::Kept);

// The parameter `name` of a query string (without its "?"), pairs split at "&", name and value decoded
// as a form decodes them; the last one of that name, an empty text for a name without "="; nothing when
// no pair has that name.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name);

}  // namespace ql::url

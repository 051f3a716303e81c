#include "lib/url.hpp"

#include <algorithm>

#include "lib/ascii.hpp"

namespace ql::url {
namespace {

std::unexpected<Reason> refused(std::string_view why) { return std::unexpected(Reason(why)); }

bool is_host_char(char c) {
  return ascii::is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_ipv6_char(char c) { return ascii::hex_value(c) >= 0 || c == ':' || c == '.'; }

Read<std::optional<std::uint16_t>> read_port(std::string_view text) {
  if (text.empty()) return std::nullopt;  // "host:" means the default
  std::uint32_t value = 0;
  for (const char c : text) {
    if (!ascii::is_digit(c)) return refused("the port is not a number");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return refused("the port is out of range");
  }
  return static_cast<std::uint16_t>(value);
}

// Fills user info, host and port from the text between "//" and the path.
Read<void> read_authority(std::string_view authority, Url& url) {
  if (const auto at = authority.find('@'); at != std::string_view::npos) {
    // Readers disagree on which "@" ends the user info; an address that makes them choose is refused.
    if (authority.find('@', at + 1) != std::string_view::npos) return refused("more than one \"@\" in the authority");
    url.user_info = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return refused("an IPv6 host without its closing \"]\"");
    host = authority.substr(1, close - 1);
    if (host.find(':') == std::string_view::npos || !std::ranges::all_of(host, is_ipv6_char))
      return refused("the bracketed host is not an IPv6 address");
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return refused("text after the bracketed host");
    if (!rest.empty()) port = rest.substr(1);
    url.ipv6 = true;
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!std::ranges::all_of(host, is_host_char)) return refused("the host holds a character no host name has");
  } else if (!std::ranges::all_of(host, is_host_char)) {
    return refused("the host holds a character no host name has");
  }
  url.host = ascii::lower(host);
  auto number = read_port(port);
  if (!number) return std::unexpected(std::move(number.error()));
  url.port = *number;
  return {};
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

std::string Url::bracketed_host() const { return ipv6 ? "[" + host + "]" : host; }

std::optional<std::string_view> scheme_of(std::string_view text) {
  if (text.empty() || !ascii::is_alpha(text.front())) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!ascii::is_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

Read<Url> parse(std::string_view text) {
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
    return refused("a space or control character in the address");
  const auto scheme = scheme_of(text);
  if (!scheme) return refused("no scheme: not an absolute address");
  Url url;
  url.scheme = ascii::lower(*scheme);
  std::string_view rest = text.substr(scheme->size() + 1);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = std::min(rest.find_first_of("/?#"), rest.size());
    url.has_authority = true;
    if (auto read = read_authority(rest.substr(0, end), url); !read) return std::unexpected(std::move(read.error()));
    rest.remove_prefix(end);
  }
  if (url.host.empty() && default_port(url.scheme)) return refused("the address has no host");

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    url.query = std::string(rest.substr(mark + 1));
    rest = rest.substr(0, mark);
  }
  url.path = std::string(rest);
  return url;
}

Read<std::string> origin(const Url& url) {
  if (url.host.empty()) return refused("the address has no host");
  std::string out = url.scheme + "://" + url.bracketed_host();
  if (url.port && url.port != default_port(url.scheme)) out += ":" + std::to_string(*url.port);
  return out;
}

Read<std::string> origin_of(std::string_view text) {
  const auto url = parse(text);
  if (!url) return std::unexpected(url.error());
  return origin(*url);
}

std::string percent_decode(std::string_view text, Plus plus) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = ascii::hex_value(text[i + 1]);
      const int lo = ascii::hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(plus == Plus::Space && text[i] == '+' ? ' ' : text[i]);
  }
  return bytes;
}

std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  std::optional<std::string> found;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), Plus::Space) == name)
      found = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), Plus::Space);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

}  // namespace ql::url

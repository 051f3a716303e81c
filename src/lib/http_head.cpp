#include "lib/http_head.hpp"

#include <charconv>

#include "lib/ascii.hpp"

namespace ql::http {
namespace {

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with("\r\n"))
    line.remove_suffix(2);
  else if (line.ends_with('\n') || line.ends_with('\r'))
    line.remove_suffix(1);
  return line;
}

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "bytes " and what follows it, trimmed.
std::optional<std::string_view> range_spec(std::string_view value) {
  value = ascii::trim(value);
  if (!ascii::starts_with_ignoring_case(value, "bytes ")) return std::nullopt;
  return ascii::trim(value.substr(6));
}

}  // namespace

std::optional<std::uint16_t> parse_status_line(std::string_view line) {
  line = without_line_end(line);
  if (!line.starts_with("HTTP/")) return std::nullopt;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || space == 5) return std::nullopt;
  const std::string_view rest = line.substr(space + 1);
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return std::nullopt;
  std::uint16_t code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!ascii::is_digit(rest[i])) return std::nullopt;
    code = static_cast<std::uint16_t>(code * 10 + (rest[i] - '0'));
  }
  if (code < 100) return std::nullopt;
  return code;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || !ascii::is_digit(text.front())) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool content_range_starts_at(std::string_view value, std::uint64_t offset) {
  const auto spec = range_spec(value);
  if (!spec) return false;
  const std::size_t dash = spec->find('-');
  const std::size_t slash = spec->find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  const auto first = parse_decimal(spec->substr(0, dash));
  const auto last = parse_decimal(spec->substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first != offset || *last < *first) return false;
  const std::string_view size = spec->substr(slash + 1);
  if (size == "*") return true;
  const auto complete = parse_decimal(size);
  return complete && *last < *complete;
}

bool content_range_names_size(std::string_view value, std::uint64_t size) {
  const auto spec = range_spec(value);
  if (!spec || !spec->starts_with("*/")) return false;
  const auto complete = parse_decimal(spec->substr(2));
  return complete && *complete == size;
}

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  const auto spec = range_spec(value);
  if (!spec) return std::nullopt;
  const std::size_t slash = spec->find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return parse_decimal(spec->substr(slash + 1));
}

ResponseHead::Line ResponseHead::feed(std::string_view raw) {
  if (const auto code = parse_status_line(raw)) {
    status_ = *code;
    complete_ = false;
    in_head_ = true;
    headers_.clear();
    return Line::Status;
  }
  if (raw.starts_with("HTTP/")) {
    // A broken status line: whatever head follows is nobody's answer.
    status_ = 0;
    complete_ = false;
    in_head_ = false;
    headers_.clear();
    return Line::Ignored;
  }
  const std::string_view line = without_line_end(raw);
  if (line.empty()) {
    if (!in_head_ || status_ < 200) return Line::Ignored;
    in_head_ = false;
    complete_ = true;
    return Line::End;
  }
  // A CR inside a line ends nothing and starts nothing: such a line is no header.
  if (!in_head_ || line.find('\r') != std::string_view::npos) return Line::Ignored;
  if (is_blank(line.front())) {
    // An obsolete folded line continues the value before it.
    if (headers_.empty()) return Line::Ignored;
    const std::string_view more = ascii::trim(line);
    std::string& value = headers_.back().second;
    if (!more.empty()) value += value.empty() ? std::string(more) : " " + std::string(more);
    return Line::Header;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Line::Ignored;
  const std::string_view name = ascii::trim(line.substr(0, colon));
  if (name.empty()) return Line::Ignored;
  headers_.emplace_back(ascii::lower(name), std::string(ascii::trim(line.substr(colon + 1))));
  return Line::Header;
}

bool ResponseHead::is_redirect() const {
  const bool redirect_status = status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308;
  return redirect_status && header("location").has_value();
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers_)
    if (ascii::equal_ignoring_case(key, name)) return value;
  return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  std::optional<std::uint64_t> length;
  for (const auto& [key, value] : headers_) {
    if (key != "content-length") continue;
    const auto number = parse_decimal(value);
    if (!number || (length && *length != *number)) return std::nullopt;
    length = number;
  }
  return length;
}

}  // namespace ql::http

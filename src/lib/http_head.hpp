#pragma once
// The head of an HTTP response, read line by line as the transfer library hands the lines over (each
// with its line end): the status line, the header lines, and the values the transfers judge a body by
// (Content-Length, Content-Range). Pure text: every HTTP client of the launcher reads its heads here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::http {

// The status code of "HTTP/<version> <three digits>[ <reason>]"; nothing for any other line (a code of
// two or four digits, a missing version, text glued to the code).
std::optional<std::uint16_t> parse_status_line(std::string_view line);

// A decimal number of digits only, without sign or blanks, that fits 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// "bytes <first>-<last>/<size or *>" that continues at `offset`.
bool content_range_starts_at(std::string_view value, std::uint64_t offset);
// "bytes */<size>" naming exactly `size` (a 416's answer).
bool content_range_names_size(std::string_view value, std::uint64_t size);
// The complete size a Content-Range names ("bytes 5-9/10", "bytes */10"); nothing for "*".
std::optional<std::uint64_t> content_range_total(std::string_view value);

class ResponseHead {
 public:
  enum class Line : std::uint8_t {
    Status,   // a status line: a new head starts (after a 1xx or a redirect)
    Header,   // a header line, or the continuation of a folded one
    End,      // the empty line ending a final head (status 200 or more)
    Ignored,  // anything else: an interim head's end, a line that is not a header
  };

  // Reads one line. The line end is "\r\n", "\n" or a lone "\r".
  Line feed(std::string_view line);

  // 0 until a valid status line arrived.
  std::uint16_t status() const { return status_; }
  // The empty line of a final head has arrived.
  bool complete() const { return complete_; }
  bool is_redirect() const;

  // Names in lower case, values without the blanks around them, in arrival order; a repeated header
  // appears once per line.
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  std::vector<std::pair<std::string, std::string>> take_headers() { return std::move(headers_); }
  // The first value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
  // The declared body length: every Content-Length line agrees on one number; nothing otherwise.
  std::optional<std::uint64_t> content_length() const;

 private:
  std::uint16_t status_ = 0;
  bool complete_ = false;
  bool in_head_ = false;  // a status line started the head being read
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace ql::http

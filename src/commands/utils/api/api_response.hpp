#pragma once
// The status check every content API call applies, and the API's error body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/utils/http/http_client.hpp"
#include "lib/app_error.hpp"

namespace ql {

// {"error": code, "message": text}, both optional; also accepted as a two-element array by position.
struct ApiErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> message;
};

// Nothing when the text is not a readable error body.
std::optional<ApiErrorBody> read_api_error_body(std::string_view text);

// Kind server with the status; the body's message or "Server responded with <status>"; the body's code.
AppError parse_api_error(std::uint16_t status, std::string_view body_text);

// 200-299 hands the response back untouched; any other status becomes the API error of its body
// (an unreadable or broken body gives the generic message).
Result<HttpResponse> check_api_response(HttpResponse response);

}  // namespace ql

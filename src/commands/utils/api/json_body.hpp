#pragma once
// Reading the content API's JSON answers.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "commands/utils/http/http_client.hpp"
#include "lib/app_error.hpp"
#include "lib/page_value.hpp"

namespace ql {

// The body of a successful response as one JSON value of any type, read by the strict reader (a key
// given twice keeps its last value; a byte-order mark, or nesting beyond the reader's bound, makes it
// undecodable). A body that broke off is a network failure; one too large or undecodable is a server
// failure.
// Object members keep the order the server sent them in.
Result<PageValue> decode_json_body(const HttpResponse& response);

// The failure for a body whose JSON does not have the shape the caller needs.
AppError body_decode_error(const HttpResponse& response, std::string_view detail);

// The failure for a body that broke off or outgrew the limit; nothing when the body is complete.
std::optional<AppError> body_read_error(const HttpResponse& response);

}  // namespace ql

#include "commands/utils/api/json_body.hpp"

#include <string>

#include "lib/json_reader.hpp"

namespace ql {

AppError body_decode_error(const HttpResponse& response, std::string_view detail) {
  std::string message = "error decoding response body from url (" + response.url + ")";
  if (!detail.empty()) {
    message += ": ";
    message += detail;
  }
  return app_error_from_http(HttpFailure{HttpFailure::Class::Decode, std::move(message), {}});
}

std::optional<AppError> body_read_error(const HttpResponse& response) {
  switch (response.body_state) {
    case HttpResponse::Body::Complete:
      return std::nullopt;
    case HttpResponse::Body::TooLarge:
      return app_error_from_http(HttpFailure{HttpFailure::Class::Decode, response.body_error, {}});
    case HttpResponse::Body::Broken:
      break;
  }
  return app_error_from_http(HttpFailure{HttpFailure::Class::Transport, response.body_error, {}});
}

Result<PageValue> decode_json_body(const HttpResponse& response) {
  if (auto error = body_read_error(response)) return std::unexpected(std::move(*error));
  // The strict reader bounds the nesting, which the page's copy and serialisation of the value recurse
  // through; a body too deep fails like any other undecodable one.
  auto value = json_reader::parse_ordered_document(response.body);
  if (!value) return std::unexpected(body_decode_error(response, value.error()));
  return std::move(*value);
}

}  // namespace ql

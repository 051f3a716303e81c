#include "commands/utils/api/api_response.hpp"

#include "lib/json_reader.hpp"

namespace ql {
std::optional<ApiErrorBody> read_api_error_body(std::string_view text) {
  namespace jr = json_reader;
  const auto value = jr::parse(text);
  if (!value) return std::nullopt;
  // The array form names both members by position, so it holds exactly two.
  if (value->type == jr::Value::Type::Array && value->items.size() != 2) return std::nullopt;
  ApiErrorBody body;
  const jr::Field fields[] = {{"error", jr::store_into(body.error, jr::read_optional_string)},
                              {"message", jr::store_into(body.message, jr::read_optional_string)}};
  if (!jr::read_record(*value, fields, "struct ApiErrorBody")) return std::nullopt;
  return body;
}

AppError parse_api_error(std::uint16_t status, std::string_view body_text) {
  const ApiErrorBody body = read_api_error_body(body_text).value_or(ApiErrorBody{});
  AppError error;
  error.kind = ErrorKind::Server;
  error.status = status;
  error.message = body.message ? *body.message : "Server responded with " + std::to_string(status);
  error.code = body.error;
  return error;
}

Result<HttpResponse> check_api_response(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  const std::string text = response.body_state == HttpResponse::Body::Complete ? response.text() : std::string();
  return std::unexpected(parse_api_error(response.status, text));
}

}  // namespace ql

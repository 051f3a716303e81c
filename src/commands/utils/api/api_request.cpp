#include "commands/utils/api/api_request.hpp"

#include "lib/timings.hpp"

namespace ql {

HttpRequest api_request(const AppHandle& app, std::string_view path) {
  HttpRequest request;
  request.url = app.api_base_url();
  request.url += path;
  request.connect_timeout = app.timings().http_connect_timeout;
  request.timeout = app.timings().http_request_timeout;
  request.ca_file = app.tls_ca_file();
  request.system_trust = app.capabilities().tls_trust;
  return request;
}

Result<HttpResponse> send_api_request(const HttpRequest& request) {
  auto response = shared_http_client().get(request);
  if (!response) return std::unexpected(app_error_from_http(response.error()));
  return std::move(*response);
}

Later<HttpResponse> start_api_request(HttpRequest request) {
  auto [later, settle] = Later<HttpResponse>::make();
  shared_http_client().start(std::move(request), [settle = std::move(settle)](HttpOutcome outcome) mutable {
    if (!outcome) return settle(std::unexpected(app_error_from_http(outcome.error())));
    settle(std::move(*outcome));
  });
  return std::move(later);
}

}  // namespace ql

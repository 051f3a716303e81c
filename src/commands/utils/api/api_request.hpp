#pragma once
// One GET of the content API on the shared client, with the handle's base address and time-outs.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/utils/http/http_client.hpp"
#include "lib/app_handle.hpp"

namespace ql {

// The request for base + path, carrying the shared client's connect and whole-request time-outs.
HttpRequest api_request(const AppHandle& app, std::string_view path);

// Sends it; a failure before the response head is a network error.
Result<HttpResponse> send_api_request(const HttpRequest& request);

}  // namespace ql

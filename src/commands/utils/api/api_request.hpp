#pragma once
// One GET of the content API on the shared client, with the handle's base address and time-outs.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/utils/http/http_client.hpp"
#include "lib/app_handle.hpp"
#include "lib/later.hpp"
#include "lib/task_runtime.hpp"

namespace ql {

// The request for base + path, carrying the shared client's connect and whole-request time-outs and the
// host's CA file.
HttpRequest api_request(const AppHandle& app, std::string_view path);

// Sends it; a failure before the response head is a network error.
Result<HttpResponse> send_api_request(const HttpRequest& request);

// send_api_request without waiting: the outcome settles on the HTTP client's thread.
Later<HttpResponse> start_api_request(HttpRequest request);

// Bodies up to this size are read on the HTTP client's thread; larger ones on the task pool, so that
// decoding them holds up no other transfer.
inline constexpr std::size_t kInlineReadLimit = 256 * 1024;

// A Later of read(response), where read takes Result<HttpResponse> and gives Result<U>. `runtime` must
// outlive the request.
template <class Read>
auto read_later(TaskRuntime& runtime, Later<HttpResponse> response, Read read) {
  using R = std::invoke_result_t<Read&, Result<HttpResponse>>;
  auto [later, settle] = Later<typename R::value_type>::make();
  std::move(response).then([&runtime, read = std::move(read),
                            settle = std::move(settle)](Result<HttpResponse> outcome) mutable {
    if (outcome && outcome->body.size() > kInlineReadLimit) {
      // The pool takes copyable work only. Should it drop the job, the settle's end answers an error.
      auto job =
          std::make_shared<std::pair<Result<HttpResponse>, decltype(settle)>>(std::move(outcome), std::move(settle));
      runtime.spawn([job, read = std::move(read)]() mutable {
        auto& [value, done] = *job;
        done(read(std::move(value)));
      });
      return;
    }
    settle(read(std::move(outcome)));
  });
  return std::move(later);
}

}  // namespace ql

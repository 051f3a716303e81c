#pragma once
// The one HTTP client that every content API call and the connectivity probe share. Every request runs
// on one transfer engine with a thread of its own, so connections, HTTP/2 streams, name lookups and TLS
// sessions are shared between requests; TLS peers are always verified (the library's defaults are
// kept). Requests may be started from any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app_error.hpp"
#include "lib/timings.hpp"

namespace ql::platform {
class TlsTrust;
}

namespace ql {

// Larger answers are refused rather than held in memory.
inline constexpr std::size_t kMaxResponseBody = 16u * 1024u * 1024u;

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Millis connect_timeout{Timings{}.http_connect_timeout};
  // The whole request, from sending until the body has been read.
  Millis timeout{Timings{}.http_request_timeout};
  // Read the head only; the body is discarded unread.
  bool head_only = false;
  std::size_t max_body = kMaxResponseBody;
  // Trusted in place of the system's certificate authorities (the host's, AppHandle::tls_ca_file).
  std::optional<std::filesystem::path> ca_file;
  // The system's certificate authorities (the handle's Capabilities::tls_trust); none: only ca_file.
  std::shared_ptr<const platform::TlsTrust> system_trust;
};

struct HttpResponse {
  enum class Body : std::uint8_t { Complete, Broken, TooLarge };

  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in arrival order
  std::string body;
  Body body_state = Body::Complete;
  // The client's description when the body broke off after the head had arrived.
  std::string body_error;
  std::string url;  // the requested URL, for messages (query already removed)

  // The first value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
  // The body decoded with the charset of Content-Type (byte-order mark first, UTF-8 by default).
  std::string text() const;
};

// True when the value may go into a request header: TAB and 0x20-0x7E only.
bool is_safe_header_value(std::string_view value);

// Why a redirect from one URL to another is not followed: a scheme other than http or https, or a
// step down from https to http. Nothing when it may be followed.
std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to);

using HttpOutcome = std::expected<HttpResponse, HttpFailure>;
// Receives a request's outcome, once. It runs on the client's thread, so it must be brief and never
// wait for another request (hand such work to another thread); or, for a request refused before
// anything is sent, on the starting thread.
using HttpDone = std::move_only_function<void(HttpOutcome)>;

class HttpClient {
 public:
  HttpClient();
  // Stops the client's thread; requests still queued or in flight end with a transport failure.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET and hands its outcome to `done`. Fails (class Transport) when no response head arrives:
  // bad URL, refused or unsafe header, connection, TLS, time-out, redirects, the client shut down. A
  // body that breaks off after the head is reported on the response itself. Redirects are followed up to
  // ten times within the request's time-out, never from https to http; the request's headers go to its
  // own origin only.
  void start(HttpRequest request, HttpDone done);

  // start, waiting for the outcome on the calling thread.
  HttpOutcome get(const HttpRequest& request);

 private:
  struct Engine;
  Engine* engine_;
};

// The shared client, built on first use (once, even when several tasks reach it together) and kept until
// the process ends. Failing to build it is fatal for the task that needed it.
HttpClient& shared_http_client();

}  // namespace ql

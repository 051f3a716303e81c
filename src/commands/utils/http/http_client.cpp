#include "commands/utils/http/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "commands/utils/http/api_url.hpp"
#include "commands/utils/http/text_decode.hpp"
#include "lib/ascii.hpp"

namespace ql {
namespace {

constexpr int kMaxRedirects = 10;

long millis(Millis d) { return d.count() > 0 ? static_cast<long>(d.count()) : 1L; }

// What one transfer collects while it runs.
struct Transfer {
  std::uint16_t status = 0;
  bool head_complete = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t max_body = kMaxResponseBody;
  bool too_large = false;
  bool head_only = false;
};

bool is_redirect(const Transfer& t) {
  const bool redirect_status =
      t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308;
  if (!redirect_status) return false;
  for (const auto& [name, value] : t.headers)
    if (name == "location") return true;
  return false;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response head (after a 1xx or a followed redirect): start over.
    t->headers.clear();
    t->head_complete = false;
    t->status = 0;
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      unsigned value = 0;
      bool ok = true;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') ok = false;
        value = value * 10 + static_cast<unsigned>(line[i] - '0');
      }
      if (ok) t->status = static_cast<std::uint16_t>(value);
    }
    return n;
  }
  if (ascii::trim(line).empty()) {
    if (t->status >= 200) t->head_complete = true;
    // The caller wants the head only: end the transfer as soon as it is complete, rather than wait
    // for a first body byte that may never come. A redirect's head is not the answer.
    if (t->head_complete && t->head_only && !is_redirect(*t)) return 0;
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->headers.emplace_back(ascii::lower(ascii::trim(line.substr(0, colon))),
                            std::string(ascii::trim(line.substr(colon + 1))));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->head_only) return CURL_WRITEFUNC_ERROR;  // the caller wants the head only: stop here
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, n);
  return n;
}

std::once_flag g_curl_init;

std::string curl_url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = ascii::lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

std::string HttpResponse::text() const { return decode_body_text(body, header("content-type").value_or("")); }

bool is_safe_header_value(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> url_origin_of(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const std::string scheme = ascii::lower(curl_url_part(handle.get(), CURLUPART_SCHEME));
  const std::string host = ascii::lower(curl_url_part(handle.get(), CURLUPART_HOST));
  const std::string port = curl_url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty()) return std::nullopt;
  return scheme + "://" + host + ":" + port;
}

std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to) {
  const auto target = url_origin_of(to);
  if (!target || !(target->starts_with("http://") || target->starts_with("https://")))
    return "redirect to an unsupported address";
  const auto source = url_origin_of(from);
  if (source && source->starts_with("https://") && target->starts_with("http://"))
    return "refused a redirect from https to http";
  return std::nullopt;
}

HttpClient::HttpClient() {
  std::call_once(g_curl_init, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("failed to build HTTP client");
  });
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) throw std::runtime_error("failed to build HTTP client");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // Not the connection cache: libcurl does not support sharing connections between handles that run
  // at the same time on several threads, and our commands do exactly that. TLS sessions still resume.
  shared_ = shared.release();
}

HttpClient::~HttpClient() {
  curl_share_cleanup(shared_->share);
  delete shared_;
}

std::expected<HttpResponse, HttpFailure> HttpClient::get(const HttpRequest& request) {
  const std::string shown_url = url_for_message(request.url);
  const auto failure = [&](std::string detail) {
    return std::unexpected(
        HttpFailure{HttpFailure::Class::Transport, "error sending request for url (" + shown_url + "): " + detail, {}});
  };

  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !is_safe_header_value(name) || name.find_first_of(":\t ") != std::string::npos ||
        !is_safe_header_value(value))
      return failure("invalid header value");
  }

  // Redirects are followed here rather than by the library, so that each hop is checked: never from
  // https to http, and the caller's own headers (an entity tag) go to the first origin only.
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  const std::optional<std::string> first_origin = url_origin_of(request.url);
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return failure("Operation timed out after " + std::to_string(request.timeout.count()) + " milliseconds");
    const bool same_origin = first_origin && url_origin_of(url) == first_origin;
    auto hop = get_once(request, url, same_origin, left);
    if (!hop) return failure(std::move(hop.error()));
    if (!hop->redirect_to) {
      hop->response.url = shown_url;
      return std::move(hop->response);
    }
    if (redirects == kMaxRedirects)
      return failure("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    if (auto refused = redirect_refusal(url, *hop->redirect_to)) return failure(std::move(*refused));
    url = std::move(*hop->redirect_to);
  }
}

std::expected<HttpClient::HopResult, std::string> HttpClient::get_once(const HttpRequest& request,
                                                                       const std::string& url, bool with_headers,
                                                                       Millis timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::unexpected(std::string("could not create a transfer"));

  curl_slist* header_list = nullptr;
  if (with_headers) {
    for (const auto& [name, value] : request.headers) {
      // "Name;" is curl's way to send a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl_slist_append(header_list, line.c_str());
      if (next == nullptr) {
        curl_slist_free_all(header_list);
        return std::unexpected(std::string("out of memory"));
      }
      header_list = next;
    }
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_guard(header_list, &curl_slist_free_all);

  Transfer transfer;
  transfer.max_body = request.max_body;
  transfer.head_only = request.head_only;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis(request.connect_timeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(timeout));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());

  const CURLcode code = curl_easy_perform(h);
  const std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(code);

  if (!transfer.head_complete) return std::unexpected(detail);
  HopResult hop;
  if (is_redirect(transfer)) {
    char* next = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
      hop.redirect_to = std::string(next);
      return hop;
    }
  }

  HttpResponse& response = hop.response;
  response.status = transfer.status;
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  if (code != CURLE_OK && !request.head_only) {
    if (transfer.too_large) {
      response.body_state = HttpResponse::Body::TooLarge;
      response.body_error = "response body from url (" + url_for_message(request.url) + ") is larger than " +
                            std::to_string(request.max_body / (1024 * 1024)) + " MiB";
    } else {
      response.body_state = HttpResponse::Body::Broken;
      response.body_error = "error reading response body from url (" + url_for_message(request.url) + "): " + detail;
    }
  }
  if (request.head_only) response.body.clear();
  return hop;
}

HttpClient& shared_http_client() {
  // Built once under the guard of the local static; never destroyed (detached tasks may still use it).
  static HttpClient* client = new HttpClient();
  return *client;
}

}  // namespace ql

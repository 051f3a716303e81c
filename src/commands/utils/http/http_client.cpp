#include "commands/utils/http/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "commands/utils/http/api_url.hpp"
#include "commands/utils/http/easy_handle.hpp"
#include "commands/utils/http/text_decode.hpp"
#include "lib/ascii.hpp"
#include "lib/http_head.hpp"
#include "lib/url.hpp"

namespace ql {
namespace {

constexpr int kMaxRedirects = 10;

// What one transfer collects while it runs.
struct Transfer {
  http::ResponseHead head;
  std::string body;
  std::size_t max_body = kMaxResponseBody;
  bool too_large = false;
  bool head_only = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The caller wants the head only: end the transfer as soon as it is complete, rather than wait for a
  // first body byte that may never come. A redirect's head is not the answer.
  const bool end = t->head.feed(std::string_view(data, n)) == http::ResponseHead::Line::End;
  if (end && t->head_only && !t->head.is_redirect()) return 0;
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

}  // namespace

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

std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to) {
  const auto target = url::parse(to);
  if (!target || (target->scheme != "http" && target->scheme != "https")) return "redirect to an unsupported address";
  const auto source = url::parse(from);
  if (source && source->scheme == "https" && target->scheme == "http") return "refused a redirect from https to http";
  return std::nullopt;
}

namespace {

// A burst of requests to one host queues for these rather than opening a socket each.
constexpr long kMaxHostConnections = 32;
// Finished transfers kept for the next ones, rather than built anew.
constexpr std::size_t kSpareHandles = 64;

HttpFailure transport_failure(const std::string& shown_url, std::string detail) {
  return HttpFailure{
      HttpFailure::Class::Transport, "error sending request for url (" + shown_url + "): " + std::move(detail), {}};
}

// A head the library refuses to read (a NUL byte in a header, a broken status line) is the server's
// fault, not the network's.
HttpFailure head_failure(const std::string& shown_url, CURLcode code, std::string detail) {
  if (code != CURLE_WEIRD_SERVER_REPLY) return transport_failure(shown_url, std::move(detail));
  return HttpFailure{
      HttpFailure::Class::Decode, "the server's answer from url (" + shown_url + ") was malformed: " + detail, {}};
}

}  // namespace

// The multi handle and everything it drives belong to the engine's thread; other threads only queue
// requests (under `mutex`) and wake it.
struct HttpClient::Engine {
  // One request, from its start to its outcome, across the hops of its redirects.
  struct Job {
    HttpRequest request;
    HttpDone done;
    std::string shown_url;
    std::optional<std::string> first_origin;
    std::chrono::steady_clock::time_point deadline;
    std::string url;
    int redirects = 0;
    // The hop in flight.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    Transfer transfer;
    http::ErrorBuffer error_buffer{};
  };

  // One hop: the response, or where it redirects to; the transport failure's text.
  struct HopResult {
    HttpResponse response;
    std::optional<std::string> redirect_to;
  };

  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::mutex mutex;
  std::vector<std::unique_ptr<Job>> incoming;
  bool stopping = false;
  std::thread thread;

  // The engine's thread only.
  std::unordered_map<CURL*, std::unique_ptr<Job>> active;
  std::vector<CURL*> spare;

  Engine() {
    multi = curl_multi_init();
    share = curl_share_init();
    if (multi == nullptr || share == nullptr) {
      release();
      throw std::runtime_error("failed to build HTTP client");
    }
    // TLS sessions outlive the transfer handles that made them. Connections and name lookups are the
    // multi handle's own, shared by every transfer it drives.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      release();
      throw std::runtime_error("failed to build HTTP client");
    }
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      curl_multi_wakeup(multi);
    }
    thread.join();
    release();
  }

  void release() {
    for (CURL* h : spare) curl_easy_cleanup(h);
    spare.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (share != nullptr) curl_share_cleanup(share);
    multi = nullptr;
    share = nullptr;
  }

  // Any thread. False once the engine stops: the job is not taken.
  bool submit(std::unique_ptr<Job>& job) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    // The thread takes the whole queue at once: a queue already waiting has woken it already.
    const bool wake = incoming.empty();
    incoming.push_back(std::move(job));
    // Under the lock, so the multi handle cannot be gone yet.
    if (wake) curl_multi_wakeup(multi);
    return true;
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Job>> fresh;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        fresh.swap(incoming);
      }
      for (auto& job : fresh) begin_hop(std::move(job));
      int running = 0;
      curl_multi_perform(multi, &running);
      bool next_hops = false;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        next_hops = end_hop(easy, code) || next_hops;
      }
      if (next_hops) continue;  // a redirect's next hop: drive it at once
      // Wakes for socket activity, the library's own timers, a new request or the stop.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    // Nothing is sent any more: whatever is in flight or queued ends now.
    std::vector<std::unique_ptr<Job>> left;
    for (auto& [easy, job] : active) {
      curl_multi_remove_handle(multi, easy);
      park(*job);
      left.push_back(std::move(job));
    }
    active.clear();
    {
      std::lock_guard lock(mutex);
      for (auto& job : incoming) left.push_back(std::move(job));
      incoming.clear();
    }
    for (auto& job : left) finish(*job, std::unexpected(transport_failure(job->shown_url, "the client has shut down")));
  }

  static void finish(Job& job, HttpOutcome outcome) {
    try {
      job.done(std::move(outcome));
    } catch (...) {
      std::fputs("[http] a request's receiver failed\n", stderr);
    }
  }

  CURL* take_easy() {
    if (spare.empty()) return curl_easy_init();
    CURL* h = spare.back();
    spare.pop_back();
    return h;
  }

  // Ends the hop's hold on its transfer handle and header list.
  void park(Job& job) {
    curl_slist_free_all(job.header_list);
    job.header_list = nullptr;
    if (job.easy == nullptr) return;
    if (spare.size() < kSpareHandles) {
      curl_easy_reset(job.easy);
      spare.push_back(job.easy);
    } else {
      curl_easy_cleanup(job.easy);
    }
    job.easy = nullptr;
  }

  void fail(std::unique_ptr<Job> job, std::string detail) {
    park(*job);
    finish(*job, std::unexpected(transport_failure(job->shown_url, std::move(detail))));
  }

  void begin_hop(std::unique_ptr<Job> job) {
    const auto left = std::chrono::duration_cast<Millis>(job->deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The text first: the job is moved out in the call, and argument order is unspecified.
      std::string detail =
          "Operation timed out after " + std::to_string(job->request.timeout.count()) + " milliseconds";
      return fail(std::move(job), std::move(detail));
    }

    // The caller's own headers (an entity tag) go to the first origin only.
    const auto here = url::origin_of(job->url);
    if (job->first_origin && here && *here == *job->first_origin) {
      for (const auto& [name, value] : job->request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = name;
        line.append(value.empty() ? ";" : ": ").append(value);
        curl_slist* next = curl_slist_append(job->header_list, line.c_str());
        if (next == nullptr) return fail(std::move(job), "out of memory");
        job->header_list = next;
      }
    }
    job->easy = take_easy();
    if (job->easy == nullptr) return fail(std::move(job), "could not create a transfer");

    Transfer& transfer = job->transfer;
    transfer = Transfer{};
    transfer.max_body = job->request.max_body;
    transfer.head_only = job->request.head_only;

    CURL* h = job->easy;
    http::HandleSetup setup;
    setup.connect_timeout = job->request.connect_timeout;
    setup.timeout = left;
    setup.share = share;
    setup.ca_file = job->request.ca_file;
    setup.system_trust = job->request.system_trust;
    http::configure_handle(h, job->url, setup, job->error_buffer);
    // Over TLS, rather a stream on a connection that may multiplex than a connection of its own; the
    // handshake settles whether it can. Plain http would wait for a whole first answer instead.
    if (ascii::starts_with_ignoring_case(job->url, "https://")) curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, job->header_list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (curl_multi_add_handle(multi, h) != CURLM_OK) return fail(std::move(job), "could not start a transfer");
    active.emplace(h, std::move(job));
  }

  // True when the request goes on with another hop.
  bool end_hop(CURL* easy, CURLcode code) {
    curl_multi_remove_handle(multi, easy);
    auto found = active.find(easy);
    if (found == active.end()) {
      curl_easy_cleanup(easy);
      return false;
    }
    std::unique_ptr<Job> job = std::move(found->second);
    active.erase(found);

    auto hop = read_hop(*job, code);
    park(*job);
    if (!hop) {
      finish(*job, std::unexpected(head_failure(job->shown_url, code, std::move(hop.error()))));
      return false;
    }
    if (!hop->redirect_to) {
      hop->response.url = job->shown_url;
      finish(*job, std::move(hop->response));
      return false;
    }
    if (job->redirects == kMaxRedirects) {
      fail(std::move(job), "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
      return false;
    }
    if (auto refused = redirect_refusal(job->url, *hop->redirect_to)) {
      fail(std::move(job), std::move(*refused));
      return false;
    }
    ++job->redirects;
    job->url = std::move(*hop->redirect_to);
    begin_hop(std::move(job));
    return true;
  }

  static std::expected<HopResult, std::string> read_hop(Job& job, CURLcode code) {
    Transfer& transfer = job.transfer;
    const HttpRequest& request = job.request;
    const std::string detail = http::failure_text(code, job.error_buffer);

    if (!transfer.head.complete()) return std::unexpected(detail);
    HopResult hop;
    if (transfer.head.is_redirect()) {
      char* next = nullptr;
      if (curl_easy_getinfo(job.easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
        hop.redirect_to = std::string(next);
        return hop;
      }
    }

    HttpResponse& response = hop.response;
    response.status = transfer.head.status();
    response.headers = transfer.head.take_headers();
    response.body = std::move(transfer.body);
    if (code != CURLE_OK && !request.head_only) {
      if (transfer.too_large) {
        response.body_state = HttpResponse::Body::TooLarge;
        response.body_error = "response body from url (" + job.shown_url + ") is larger than " +
                              std::to_string(request.max_body / (1024 * 1024)) + " MiB";
      } else {
        response.body_state = HttpResponse::Body::Broken;
        response.body_error = "error reading response body from url (" + job.shown_url + "): " + detail;
      }
    }
    if (request.head_only) response.body.clear();
    return hop;
  }
};

HttpClient::HttpClient() {
  if (!http::ensure_transfer_library()) throw std::runtime_error("failed to build HTTP client");
  engine_ = new Engine();
}

HttpClient::~HttpClient() { delete engine_; }

void HttpClient::start(HttpRequest request, HttpDone done) {
  const std::string shown_url = url_for_message(request.url);
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !is_safe_header_value(name) || name.find_first_of(":\t ") != std::string::npos ||
        !is_safe_header_value(value))
      return done(std::unexpected(transport_failure(shown_url, "invalid header value")));
  }

  // Redirects are followed here rather than by the library, so that each hop is checked: never from
  // https to http, and the caller's own headers go to the first origin only.
  auto job = std::make_unique<Engine::Job>();
  job->deadline = std::chrono::steady_clock::now() + request.timeout;
  if (auto origin = url::origin_of(request.url)) job->first_origin = std::move(*origin);
  job->url = request.url;
  job->shown_url = shown_url;
  job->request = std::move(request);
  job->done = std::move(done);
  if (!engine_->submit(job))
    Engine::finish(*job, std::unexpected(transport_failure(shown_url, "the client has shut down")));
}

HttpOutcome HttpClient::get(const HttpRequest& request) {
  auto promise = std::make_shared<std::promise<HttpOutcome>>();
  auto outcome = promise->get_future();
  start(request, [promise](HttpOutcome result) { promise->set_value(std::move(result)); });
  return outcome.get();
}

HttpClient& shared_http_client() {
  // Built once under the guard of the local static; never destroyed (detached tasks may still use it).
  static HttpClient* client = new HttpClient();
  return *client;
}

}  // namespace ql

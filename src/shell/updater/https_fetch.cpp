#include "shell/updater/https_fetch.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include "lib/ascii.hpp"

namespace ql::shell::updater {
namespace {

long millis(Millis d) { return d.count() > 0 ? static_cast<long>(d.count()) : 1L; }

struct Transfer {
  const FetchOptions* options = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  bool body_wanted = false;  // the final 2xx head arrived
  std::uint64_t received = 0;
  std::optional<std::string> failure;  // why a callback stopped the transfer
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new head (after a 1xx or a followed redirect) starts over.
    t->status = 0;
    t->content_length.reset();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      unsigned value = 0;
      const auto* begin = line.data() + space + 1;
      const auto [end, ec] = std::from_chars(begin, line.data() + line.size(), value);
      if (ec == std::errc() && end == begin + 3) t->status = static_cast<std::uint16_t>(value);
    }
    return n;
  }
  if (ascii::trim(line).empty()) {
    if (t->status < 200 || t->status >= 300) return n;  // 1xx, redirect or error: no body for us
    if (t->content_length && *t->content_length > t->options->max_bytes) {
      t->failure = "the answer of " + std::to_string(*t->content_length) + " bytes is larger than the limit of " +
                   std::to_string(t->options->max_bytes) + " bytes";
      return CURL_WRITEFUNC_ERROR;
    }
    t->body_wanted = true;
    if (t->options->on_head) {
      if (auto ok = t->options->on_head(t->content_length); !ok) {
        t->failure = ok.error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return n;
  }
  if (ascii::starts_with_ignoring_case(line, "content-length:")) {
    const auto value = ascii::trim(line.substr(15));
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) t->content_length = length;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->body_wanted) return CURL_WRITEFUNC_ERROR;  // a body without a 2xx head is never read
  t->received += n;
  if (t->received > t->options->max_bytes) {
    t->failure = "the answer is larger than the limit of " + std::to_string(t->options->max_bytes) + " bytes";
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->options->on_data) {
    if (auto ok = t->options->on_data(std::span<const char>(data, n)); !ok) {
      t->failure = ok.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

// Called about once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto& rate = t->options->min_rate;
  if (!rate) return 0;
  const auto elapsed = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - t->started);
  if (elapsed <= rate->grace) return 0;
  // received / seconds < bytes_per_second, in whole numbers.
  if (t->received * 1000 >= rate->bytes_per_second * static_cast<std::uint64_t>(elapsed.count())) return 0;
  t->failure = "the download is too slow: " + std::to_string(t->received) + " bytes in " +
               std::to_string(elapsed.count() / 1000) + " s, less than " + std::to_string(rate->bytes_per_second) +
               " bytes a second on average";
  return 1;  // aborts the transfer
}

std::once_flag g_curl_init;

}  // namespace

bool is_https_url(std::string_view url) { return ascii::starts_with_ignoring_case(url, "https://"); }

std::string shown_url(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

Outcome<std::uint16_t> https_get(const FetchOptions& options) {
  const std::string shown = shown_url(options.url);
  if (!is_https_url(options.url)) return std::unexpected("refused to fetch " + shown + ": only https is allowed");
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::unexpected(std::string("cannot start a transfer"));
  Transfer transfer;
  transfer.options = &options;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, options.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->string().c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else {
#ifdef _WIN32
    // OpenSSL verifies the peer itself, against the roots of the Windows certificate store.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   millis(options.total_timeout ? std::min(options.connect_timeout, *options.total_timeout)
                                                : options.connect_timeout));
  if (options.total_timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(*options.total_timeout));
  if (options.stall_timeout) {
    // Fewer than one byte a second for the whole stall time ends the transfer.
    const long seconds = std::max(1L, static_cast<long>((options.stall_timeout->count() + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  if (options.min_rate) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());

  const CURLcode code = curl_easy_perform(h);
  if (transfer.failure) return std::unexpected(*transfer.failure + " (" + shown + ")");
  if (code == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected("the answer of " + shown + " is larger than the limit of " +
                           std::to_string(options.max_bytes) + " bytes");
  // An error status stops the transfer in the body callback; the status is the answer then.
  if (transfer.status != 0 && (transfer.status < 200 || transfer.status >= 300) && code == CURLE_WRITE_ERROR)
    return transfer.status;
  if (code != CURLE_OK) {
    const std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(code);
    return std::unexpected("cannot fetch " + shown + ": " + detail);
  }
  return transfer.status;
}

}  // namespace ql::shell::updater

#include "shell/updater/https_fetch.hpp"

#include <algorithm>
#include <chrono>
#include <deque>

#include "commands/utils/http/easy_handle.hpp"
#include "commands/utils/http/streamed_get.hpp"
#include "lib/ascii.hpp"

namespace ql::shell::updater {
namespace {

using Clock = std::chrono::steady_clock;

// The updater's rules over the shared transfer: https on every hop, a size limit, a stall limit and a
// least average rate.
class FetchReceiver final : public http::StreamReceiver {
 public:
  explicit FetchReceiver(const FetchOptions& options) : options_(options) {}

  std::optional<std::string> failure;  // why the transfer was stopped
  std::uint16_t status = 0;

  void on_head_line() override { last_activity_ = Clock::now(); }

  bool on_redirect(std::string_view to) override {
    if (is_https_url(to)) return true;
    failure = "cannot fetch " + shown_url(options_.url) + ": refused a redirect to " + shown_url(to);
    return false;
  }

  bool on_head(const http::ResponseHead& head) override {
    status = head.status();
    if (status < 200 || status >= 300) return false;  // the status is the answer; its body is not read
    const auto length = head.content_length();
    if (length && *length > options_.max_bytes) {
      failure = "the answer of " + std::to_string(*length) + " bytes is larger than the limit of " +
                std::to_string(options_.max_bytes) + " bytes";
      return false;
    }
    if (options_.min_rate) limit_ = overall_limit(*options_.min_rate, length);
    if (options_.on_head) {
      if (auto ok = options_.on_head(length); !ok) {
        failure = ok.error();
        return false;
      }
    }
    return true;
  }

  bool on_data(std::span<const char> piece) override {
    last_activity_ = Clock::now();
    received_ += piece.size();
    if (received_ > options_.max_bytes) {
      failure = "the answer is larger than the limit of " + std::to_string(options_.max_bytes) + " bytes";
      return false;
    }
    if (options_.on_data) {
      if (auto ok = options_.on_data(piece); !ok) {
        failure = ok.error();
        return false;
      }
    }
    return true;
  }

  bool on_tick() override {
    const auto now = Clock::now();
    if (options_.stall_timeout && now - last_activity_ >= *options_.stall_timeout) {
      failure =
          "the download stalled: nothing arrived for " + std::to_string(options_.stall_timeout->count() / 1000) + " s";
      return false;
    }
    const auto& rate = options_.min_rate;
    if (!rate) return true;
    const auto elapsed = std::chrono::duration_cast<Millis>(now - started_);
    const Millis limit = limit_.value_or(rate->cap);
    if (elapsed > limit) {
      failure = "the download took longer than its limit of " + std::to_string(limit.count() / 1000) + " s";
      return false;
    }
    // The rate counts over the last window only: bytes sent early buy no time later.
    if (samples_.empty() || now - samples_.back().at >= rate->window / 16) samples_.push_back({now, received_});
    while (samples_.size() >= 2 && now - samples_[1].at >= rate->window) samples_.pop_front();
    if (elapsed <= rate->window) return true;
    const Sample& base = samples_.front();
    const auto span = std::chrono::duration_cast<Millis>(now - base.at);
    const std::uint64_t bytes = received_ - base.received;
    // bytes / seconds < bytes_per_second, in whole numbers.
    if (bytes * 1000 >= rate->bytes_per_second * static_cast<std::uint64_t>(span.count())) return true;
    failure = "the download is too slow: " + std::to_string(bytes) + " bytes in the last " +
              std::to_string(span.count() / 1000) + " s, less than " + std::to_string(rate->bytes_per_second) +
              " bytes a second";
    return false;
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t received = 0;
  };

  // The declared length at the least rate, at least one window, at most the cap.
  static Millis overall_limit(const FetchOptions::MinimumRate& rate, std::optional<std::uint64_t> length) {
    if (!length || rate.bytes_per_second == 0) return rate.cap;
    const auto needed = Millis(static_cast<std::int64_t>(std::min<std::uint64_t>(
        *length / rate.bytes_per_second * 1000 + 1000, static_cast<std::uint64_t>(rate.cap.count()))));
    return std::clamp(needed, std::min(rate.window, rate.cap), rate.cap);
  }

  const FetchOptions& options_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_activity_ = started_;
  std::uint64_t received_ = 0;
  std::deque<Sample> samples_{{started_, 0}};
  std::optional<Millis> limit_;  // once the head has arrived
};

}  // namespace

bool is_https_url(std::string_view url) { return ascii::starts_with_ignoring_case(url, "https://"); }

std::string shown_url(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

Outcome<std::uint16_t> https_get(const FetchOptions& options) {
  const std::string shown = shown_url(options.url);
  if (!is_https_url(options.url)) return std::unexpected("refused to fetch " + shown + ": only https is allowed");

  http::HandleSetup setup;
  setup.protocols = "https";
  setup.connect_timeout = options.connect_timeout;
  setup.timeout = options.total_timeout;
  setup.ca_file = options.ca_file;
  setup.system_trust = options.system_trust;
  FetchReceiver receiver(options);
  const http::StreamEnd end = http::streamed_get(http::StreamRequest{options.url}, setup, receiver);
  if (receiver.failure) return std::unexpected(*receiver.failure + " (" + shown + ")");
  if (end.fault) return std::unexpected("cannot fetch " + shown + ": " + *end.fault);
  switch (end.kind) {
    case http::StreamEnd::Kind::Complete:
    case http::StreamEnd::Kind::Stopped:  // an error status: the status is the answer
      return receiver.status;
    case http::StreamEnd::Kind::Short:
      return std::unexpected("cannot fetch " + shown + ": the connection closed before the whole answer arrived");
    case http::StreamEnd::Kind::Failed:
    case http::StreamEnd::Kind::TooManyRedirects:
      break;
  }
  return std::unexpected("cannot fetch " + shown + ": " + end.detail);
}

}  // namespace ql::shell::updater

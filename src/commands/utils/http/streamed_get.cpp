#include "commands/utils/http/streamed_get.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/utils/http/easy_handle.hpp"

namespace ql::http {
namespace {

using Clock = std::chrono::steady_clock;

// A redirect's body is nobody's: it is read this far (so a short one leaves the connection reusable),
// and a longer one ends the hop there, as if it had ended.
constexpr std::size_t kMaxRedirectBody = 64 * 1024;

// One hop's state, shared with the library's callbacks.
struct Hop {
  StreamReceiver* receiver = nullptr;
  ResponseHead head;
  bool redirect = false;
  std::size_t redirect_body = 0;
  bool redirect_body_cut = false;
  bool head_arrived = false;
  std::optional<std::string> fault;

  // A receiver's exception must not unwind through the library's C frames: it stops the transfer.
  template <class F>
  bool guarded(F step) {
    try {
      return step();
    } catch (const std::exception& e) {
      fault = e.what();
    } catch (...) {
      fault = "the transfer failed";
    }
    return false;
  }

  bool on_line(std::string_view line) {
    receiver->on_head_line();
    if (head.feed(line) != ResponseHead::Line::End) return true;
    if (head.is_redirect()) {
      redirect = true;
      return true;
    }
    head_arrived = true;
    return receiver->on_head(head);
  }
};

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  return hop->guarded([&] { return hop->on_line(std::string_view(data, n)); }) ? n : 0;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  if (hop->redirect) {
    hop->redirect_body += n;
    hop->redirect_body_cut = hop->redirect_body > kMaxRedirectBody;
    return hop->redirect_body_cut ? CURL_WRITEFUNC_ERROR : n;
  }
  if (!hop->head_arrived) return CURL_WRITEFUNC_ERROR;
  return hop->guarded([&] { return hop->receiver->on_data(std::span<const char>(data, n)); }) ? n
                                                                                              : CURL_WRITEFUNC_ERROR;
}

int tick_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  return hop->guarded([&] { return hop->receiver->on_tick(); }) ? 0 : 1;
}

// Where a redirect leads. The library names it once a hop has ended; a hop cut short at its body's
// bound never gets there, and its Location is resolved against the hop's address as the library does.
std::optional<std::string> redirect_target(CURL* h, const Hop& hop, const std::string& from) {
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
    return std::string(location);
  const auto given = hop.head.header("location");
  if (!hop.redirect_body_cut || !given) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  char* resolved = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, given->c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK)
    return std::nullopt;
  std::string target(resolved);
  curl_free(resolved);
  return target;
}

}  // namespace

StreamEnd streamed_get(const StreamRequest& request, const HandleSetup& setup, StreamReceiver& receiver) {
  StreamEnd end;
  end.url = request.url;
  if (!ensure_transfer_library()) {
    end.detail = "failed to set up HTTP";
    return end;
  }
  const auto deadline = setup.timeout ? std::optional(Clock::now() + *setup.timeout) : std::nullopt;
  const std::string range = std::to_string(request.range_from) + "-";
  for (int redirects = 0;; ++redirects) {
    HandleSetup hop_setup = setup;
    if (deadline) {
      const auto left = std::chrono::duration_cast<Millis>(*deadline - Clock::now());
      if (left.count() <= 0) {
        end.detail = "Operation timed out after " + std::to_string(setup.timeout->count()) + " milliseconds";
        return end;
      }
      hop_setup.timeout = left;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) {
      end.detail = "could not create a transfer";
      return end;
    }
    CURL* h = easy.get();
    ErrorBuffer errors{};
    Hop hop;
    hop.receiver = &receiver;
    configure_handle(h, end.url, hop_setup, errors);
    if (request.buffer_size > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, request.buffer_size);
    if (request.range_from > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_callback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &tick_callback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);

    CURLcode code = curl_easy_perform(h);
    if (code == CURLE_WRITE_ERROR && hop.redirect_body_cut) code = CURLE_OK;
    end.status = hop.head.status();
    end.head_arrived = hop.head_arrived;
    if (hop.fault) {
      end.kind = StreamEnd::Kind::Stopped;
      end.fault = std::move(hop.fault);
      return end;
    }
    const bool stopped_by_receiver = code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK;
    if (stopped_by_receiver && (hop.head_arrived || code == CURLE_ABORTED_BY_CALLBACK)) {
      end.kind = StreamEnd::Kind::Stopped;
      return end;
    }
    if (code == CURLE_PARTIAL_FILE && hop.head_arrived) {
      end.kind = StreamEnd::Kind::Short;
      end.detail = failure_text(code, errors);
      return end;
    }
    if (code != CURLE_OK) {
      end.kind = StreamEnd::Kind::Failed;
      end.detail = failure_text(code, errors);
      return end;
    }
    if (!hop.redirect) {
      end.kind = hop.head_arrived ? StreamEnd::Kind::Complete : StreamEnd::Kind::Failed;
      if (!hop.head_arrived) end.detail = "no response head";
      return end;
    }
    auto location = redirect_target(h, hop, end.url);
    if (!location) {
      end.detail = "redirect without a target";
      return end;
    }
    if (redirects == request.max_redirects) {
      end.kind = StreamEnd::Kind::TooManyRedirects;
      end.detail = "Maximum (" + std::to_string(request.max_redirects) + ") redirects followed";
      return end;
    }
    std::string next = std::move(*location);
    if (!hop.guarded([&] { return receiver.on_redirect(next); })) {
      end.kind = StreamEnd::Kind::Stopped;
      end.fault = std::move(hop.fault);
      return end;
    }
    end.url = std::move(next);
  }
}

}  // namespace ql::http

#include "commands/utils/extract_zip/transfer/transfer.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "commands/utils/api/api_response.hpp"
#include "commands/utils/extract_zip/transfer/download_pipeline.hpp"
#include "commands/utils/http/api_url.hpp"
#include "commands/utils/http/text_decode.hpp"
#include "lib/ascii.hpp"
#include "lib/event_names.hpp"
#include "lib/fd.hpp"
#include "lib/file_io.hpp"
#include "lib/operation_flags.hpp"
#include "lib/text_file.hpp"
#include "lib/timings.hpp"
#include "lib/try.hpp"

namespace ql {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxErrorBody = 64 * 1024;
constexpr long kBufferSize = 256 * 1024;

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

AppError transport_error(const std::string& url, std::string detail, bool after_head) {
  const std::string shown = url_for_message(url);
  std::string message = after_head ? "error reading response body from url (" + shown + "): " + detail
                                   : "error sending request for url (" + shown + "): " + detail;
  return app_error_from_http(HttpFailure{HttpFailure::Class::Transport, std::move(message), {}});
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one request ends in.
enum class Ending {
  Done,      // the body went through the pipeline
  Restart,   // the part file cannot be continued: start over from the first byte, without Range
  Redirect,  // follow `location`
};

struct RequestState {
  AppHandle* app = nullptr;
  std::string url;           // the address as the caller gave it (URL file, resume test)
  std::uint64_t offset = 0;  // asked for with Range when > 0
  fs::path part;
  fs::path url_file;
  const std::optional<std::string>* expected = nullptr;
  Millis stall_limit{};
  Millis progress_interval{};

  // Head.
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_done = false;
  bool redirect = false;
  bool error_body = false;
  bool held_whole = false;  // the part file already holds the whole archive: the body is not ours
  std::string body_text;    // a failed status's body, bounded
  std::optional<Ending> ending;

  // Body.
  std::unique_ptr<DownloadSink> pipeline;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  Clock::time_point last_report{};
  Clock::time_point last_activity{};
  // The failure that made a callback stop the transfer.
  std::optional<AppError> failure;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (key == name) return value;
    return std::nullopt;
  }

  // The head is complete: decide what the body is for.
  bool on_head() {
    head_done = true;
    const bool is_redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (is_redirect && header("location")) {
      redirect = true;
      return true;
    }
    if (status == 416 && offset > 0) {
      // A part file kept complete (a download refused just before its extraction) cannot be continued:
      // the server then names exactly its size, and the file is checked as it is.
      const auto range = header("content-range");
      if (!range || !content_range_names_size(*range, offset)) {
        ending = Ending::Restart;
        return false;
      }
      held_whole = true;
    } else if (status == 206) {
      const auto range = header("content-range");
      if (!range || !content_range_starts_at(*range, offset)) {
        if (offset > 0) {
          ending = Ending::Restart;
        } else {
          failure = app_error(ErrorKind::Server, "The server answered with a wrong Content-Range");
          failure->status = status;
        }
        return false;
      }
    } else if (status < 200 || status > 299) {
      error_body = true;
      return true;
    } else {
      offset = 0;  // a whole answer to a Range request starts the file over
    }
    if (held_whole) {
      total = offset;
    } else {
      const auto length = header("content-length");
      const auto declared = length ? parse_u64(*length) : std::nullopt;
      total = declared ? offset + *declared : 0;
    }

    if (auto ok = [&]() -> Result<void> {
          auto file = open_download_file(url_file, false);
          if (!file) return std::unexpected(app_error_from_io(file.error()));
          if (auto w = write_all(*file, url); !w) return std::unexpected(app_error_from_io(w.error()));
          if (auto ec = file->close()) return std::unexpected(app_error_from_io(ec));
          return {};
        }();
        !ok) {
      failure = std::move(ok.error());
      return false;
    }
    pipeline = std::make_unique<Sha256Validator>(
        std::make_unique<DeclaredSizeValidator>(std::make_unique<PartFileSink>(part)), part, *expected);
    if (auto ok = pipeline->start(SinkStart{offset, total}); !ok) {
      failure = std::move(ok.error());
      return false;
    }
    downloaded = offset;
    last_report = Clock::now();
    // Re-reading a large part file takes a while; the wait for the first chunk starts after it.
    last_activity = last_report;
    return true;
  }

  bool cancelled() {
    if (!operation_flags().download_cancelled.load()) return false;
    failure = app_error(ErrorKind::Cancelled, std::string(kDownloadCancelled));
    return true;
  }

  bool on_chunk(const char* data, std::size_t n) {
    last_activity = Clock::now();
    if (redirect || held_whole) return true;
    if (error_body) {
      if (body_text.size() < kMaxErrorBody) body_text.append(data, std::min(n, kMaxErrorBody - body_text.size()));
      return true;
    }
    if (cancelled()) return false;
    if (auto ok = pipeline->write(std::as_bytes(std::span(data, n))); !ok) {
      failure = std::move(ok.error());
      return false;
    }
    downloaded += n;
    const auto now = Clock::now();
    if (now - last_report >= progress_interval) {
      last_report = now;
      emit_download_progress(*app, downloaded, total);
    }
    return true;
  }

  // Called by libcurl at least once a second, data or not.
  bool on_tick() {
    if (cancelled()) return false;
    if (Clock::now() - last_activity >= stall_limit) {
      failure = network_error(std::string(kDownloadStalled));
      return false;
    }
    return true;
  }
};

// A callback's exception must not unwind through the library's C frames: it ends the transfer as a
// failure instead.
template <class F>
bool without_exceptions(RequestState& s, F step) {
  try {
    return step();
  } catch (const std::exception& e) {
    s.failure = app_error_from_io(std::string(e.what()));
  } catch (...) {
    s.failure = app_error_from_io(std::string("the transfer failed"));
  }
  return false;
}

bool on_header_line(RequestState& s, std::string_view line) {
  s.last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    s.headers.clear();
    s.status = 0;
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      if (auto code = parse_u64(line.substr(sp + 1, 3)); code && *code < 1000)
        s.status = static_cast<std::uint16_t>(*code);
    }
    return true;
  }
  if (ascii::trim(line).empty()) return s.status < 200 || s.head_done || s.on_head();
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    s.headers.emplace_back(ascii::lower(ascii::trim(line.substr(0, colon))),
                           std::string(ascii::trim(line.substr(colon + 1))));
  return true;
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<RequestState*>(user);
  const std::size_t n = size * count;
  return without_exceptions(*s, [&] { return on_header_line(*s, std::string_view(data, n)); }) ? n : 0;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<RequestState*>(user);
  const std::size_t n = size * count;
  return without_exceptions(*s, [&] { return s->on_chunk(data, n); }) ? n : CURL_WRITEFUNC_ERROR;
}

int tick_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<RequestState*>(user);
  return without_exceptions(*s, [&] { return s->on_tick(); }) ? 0 : 1;
}

struct Attempt {
  Ending ending = Ending::Done;
  std::string location;
};

// One request for `request_url`.
Result<Attempt> run_request(RequestState& s, const std::string& request_url, Millis connect_timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::unexpected(transport_error(request_url, "could not create a transfer", false));
  CURL* h = easy.get();
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  const std::string range = std::to_string(s.offset) + "-";
  curl_easy_setopt(h, CURLOPT_URL, request_url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here
#ifdef _WIN32
  // OpenSSL verifies the peer itself, against the roots of the Windows certificate store.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(connect_timeout.count(), 1)));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  if (s.offset > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_callback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &tick_callback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &s);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());

  s.status = 0;
  s.headers.clear();
  s.head_done = s.redirect = s.error_body = s.held_whole = false;
  s.body_text.clear();
  s.ending.reset();
  s.failure.reset();
  s.pipeline.reset();
  s.last_activity = Clock::now();

  const CURLcode code = curl_easy_perform(h);
  const auto abort = [&] {
    if (s.pipeline) s.pipeline->abort();
  };
  if (s.failure) {
    abort();
    return std::unexpected(std::move(*s.failure));
  }
  if (s.ending == Ending::Restart) return Attempt{Ending::Restart, {}};
  if (code == CURLE_PARTIAL_FILE && s.pipeline) {
    // The connection closed before the declared length arrived.
    abort();
    return std::unexpected(network_error(std::string(kIncompleteFile)));
  }
  if (code != CURLE_OK) {
    abort();
    const std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(code);
    return std::unexpected(transport_error(request_url, detail, s.head_done));
  }
  if (!s.head_done) return std::unexpected(transport_error(request_url, "no response head", false));
  if (s.redirect) {
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) return std::unexpected(transport_error(request_url, "redirect without a target", true));
    return Attempt{Ending::Redirect, location};
  }
  if (s.error_body) {
    std::string content_type = s.header("content-type").value_or("");
    return std::unexpected(parse_api_error(s.status, decode_body_text(s.body_text, content_type)));
  }
  QL_TRY(s.pipeline->finish());
  return Attempt{Ending::Done, {}};
}

}  // namespace

Result<void> check_download_address(std::string_view url) {
  // Judged on the text: an address of another scheme may not even parse as a URL.
  if (const auto scheme = url_scheme(url)) {
    const std::string name = ascii::lower(*scheme);
    if (name != "http" && name != "https")
      return std::unexpected(app_error(ErrorKind::InvalidOption, std::string(kOnlyHttps)));
  }
  init_curl_once();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  const std::string text(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::unexpected(transport_error(text, "URL rejected: Malformed input", false));
  char* scheme = nullptr;
  char* host = nullptr;
  std::string scheme_text;
  std::string host_text;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    scheme_text = ascii::lower(scheme);
    curl_free(scheme);
  }
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    host_text = ascii::lower(host);
    curl_free(host);
  }
  if (scheme_text == "https") return {};
  const bool loopback = host_text == "127.0.0.1" || host_text == "[::1]" || host_text == "localhost";
  if (scheme_text == "http" && loopback) return {};
  return std::unexpected(app_error(ErrorKind::InvalidOption, std::string(kOnlyHttps)));
}

namespace {

// The part file's length. It is opened without following a link and without blocking; anything but
// a regular file in its place is removed, and then nothing is held.
std::uint64_t held_part_size(const fs::path& part) {
  std::error_code ignored;
  auto fd = open_fd(part, OpenMode::ReadNonBlocking, 0, FollowLinks::No);
  if (!fd) {
    if (fd.error() != std::errc::no_such_file_or_directory) fs::remove(part, ignored);
    return 0;
  }
  const auto facts = file_facts(*fd);
  if (!facts || facts->kind != FileKind::Regular) {
    fd->reset();
    fs::remove(part, ignored);
    return 0;
  }
  return facts->size;
}

}  // namespace

std::uint64_t resume_offset(std::string_view url, const fs::path& part, const fs::path& url_file) {
  std::error_code ignored;
  const FileRead stored = read_small_file(url_file, kMaxPartUrlFileBytes);
  // Not a small regular file: not ours. It goes too, so that the new one is written in its place.
  if (std::holds_alternative<UnfitFile>(stored)) fs::remove(url_file, ignored);
  if (const auto* text = std::get_if<std::string>(&stored); text != nullptr && *text == url)
    return held_part_size(part);
  fs::remove(part, ignored);
  return 0;
}

void remove_partial_download(const fs::path& part, const fs::path& url_file) {
  std::error_code ignored;
  fs::remove(part, ignored);
  fs::remove(url_file, ignored);
}

bool content_range_starts_at(std::string_view header, std::uint64_t offset) {
  header = ascii::trim(header);
  if (!ascii::starts_with_ignoring_case(header, "bytes ")) return false;
  header.remove_prefix(6);
  header = ascii::trim(header);
  const std::size_t dash = header.find('-');
  const std::size_t slash = header.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  const auto first = parse_u64(header.substr(0, dash));
  const auto last = parse_u64(header.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first != offset || *last < *first) return false;
  const std::string_view size = header.substr(slash + 1);
  if (size == "*") return true;
  const auto complete = parse_u64(size);
  return complete && *last < *complete;
}

bool content_range_names_size(std::string_view header, std::uint64_t size) {
  header = ascii::trim(header);
  if (!ascii::starts_with_ignoring_case(header, "bytes ")) return false;
  header = ascii::trim(header.substr(6));
  if (!header.starts_with("*/")) return false;
  const auto complete = parse_u64(header.substr(2));
  return complete && *complete == size;
}

int download_percent(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0;
  const double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  return static_cast<int>(std::clamp(percent, 0.0, 99.0));
}

double downloaded_mebibytes(std::uint64_t downloaded) {
  return std::round(static_cast<double>(downloaded) / 1024.0 / 1024.0 * 100.0) / 100.0;
}

void emit_download_progress(AppHandle& app, std::uint64_t downloaded, std::uint64_t total) {
  app.emit(event::kDownloadProgress, download_percent(downloaded, total));
  app.emit(event::kDownloadedMb, downloaded_mebibytes(downloaded));
}

Result<void> transfer_archive(AppHandle& app, const std::string& url, const fs::path& part, const fs::path& url_file,
                              const std::optional<std::string>& expected_digest) {
  init_curl_once();
  std::string request_url = resolve_api_url(app.api_base_url(), url);
  QL_TRY(check_download_address(request_url));
  if (!expected_digest) {
    const std::string line = "[download] No checksum given for " + url_for_message(request_url) + "; not verified\n";
    std::fputs(line.c_str(), stderr);
  }

  RequestState s;
  s.app = &app;
  s.url = url;
  s.part = part;
  s.url_file = url_file;
  s.expected = &expected_digest;
  s.stall_limit = app.timings().download_stall_limit;
  s.progress_interval = app.timings().download_progress_interval;
  s.offset = resume_offset(url, part, url_file);

  bool restarted = false;
  int redirects = 0;
  const std::string first_url = request_url;
  for (;;) {
    const auto attempt = QL_TRY(run_request(s, request_url, app.timings().download_connect_timeout));
    if (attempt.ending == Ending::Done) break;
    if (attempt.ending == Ending::Restart) {
      if (restarted) return std::unexpected(app_error(ErrorKind::Server, "The server cannot continue the download"));
      restarted = true;
      std::error_code ignored;
      fs::remove(part, ignored);
      s.offset = 0;
      request_url = first_url;
      redirects = 0;
      continue;
    }
    if (++redirects > kMaxRedirects) return std::unexpected(transport_error(first_url, "too many redirects", false));
    QL_TRY(check_download_address(attempt.location));
    request_url = attempt.location;
  }
  emit_download_progress(app, s.downloaded, s.total);
  return {};
}

}  // namespace ql

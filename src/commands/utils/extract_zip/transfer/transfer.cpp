#include "commands/utils/extract_zip/transfer/transfer.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <variant>
#include <vector>

#include "commands/utils/api/api_response.hpp"
#include "commands/utils/extract_zip/transfer/download_pipeline.hpp"
#include "commands/utils/http/api_url.hpp"
#include "commands/utils/http/easy_handle.hpp"
#include "commands/utils/http/streamed_get.hpp"
#include "commands/utils/http/text_decode.hpp"
#include "lib/ascii.hpp"
#include "lib/event_names.hpp"
#include "lib/fd.hpp"
#include "lib/file_io.hpp"
#include "lib/http_head.hpp"
#include "lib/operation_flags.hpp"
#include "lib/path_text.hpp"
#include "lib/text_file.hpp"
#include "lib/timings.hpp"
#include "lib/try.hpp"
#include "lib/url.hpp"

namespace ql {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxErrorBody = 64 * 1024;
constexpr long kBufferSize = 256 * 1024;

AppError transport_error(const std::string& url, const std::string& detail, bool after_head) {
  const std::string shown = url_for_message(url);
  std::string message = after_head ? "error reading response body from url (" + shown + "): " + detail
                                   : "error sending request for url (" + shown + "): " + detail;
  return app_error_from_http(HttpFailure{HttpFailure::Class::Transport, std::move(message), {}});
}

// What one request ends in.
enum class Ending {
  Done,     // the body went through the pipeline
  Restart,  // the part file cannot be continued: start over from the first byte, without Range
};

// What the final head makes of the body.
struct BodyPlan {
  std::uint64_t offset = 0;  // bytes of the part file kept in front
  std::uint64_t total = 0;   // the whole archive's size; 0 when unknown
  bool held_whole = false;   // the part file already holds the whole archive: the body is not ours
};

// The game archive's side of the transfer: what the head means, where the body goes, the stall clock.
struct ArchiveReceiver final : http::StreamReceiver {
  AppHandle* app = nullptr;
  std::string url;           // the address as the caller gave it (URL file, resume test)
  std::uint64_t offset = 0;  // asked for with Range when > 0
  fs::path part;
  fs::path url_file;
  const std::optional<std::string>* expected = nullptr;
  Millis stall_limit{};
  Millis progress_interval{};
  std::uint64_t ceiling = kFixedDownloadCeiling;  // the most the whole file may hold
  const TransferSeams* seams = nullptr;

  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  bool error_body = false;
  bool held_whole = false;
  bool size_known = false;                // the head declared the archive's size (checked against the free space)
  std::string body_text;                  // a failed status's body, bounded
  bool body_text_full = false;            // ... and cut there: the rest is never read
  std::uint64_t space_checked_until = 0;  // with no size known, the free space is next looked at past this
  std::optional<Ending> ending;

  std::unique_ptr<DownloadSink> pipeline;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  Clock::time_point last_report{};
  Clock::time_point last_activity{};
  // The failure that made a step stop the transfer.
  std::optional<AppError> failure;

  void on_head_line() override { last_activity = Clock::now(); }

  bool on_redirect(std::string_view to) override {
    if (auto ok = check_download_address(to); !ok) {
      failure = std::move(ok.error());
      return false;
    }
    return true;
  }

  bool on_head(const http::ResponseHead& head) override {
    status = head.status();
    content_type = head.header("content-type");
    auto plan = plan_body(head);
    if (!plan) return error_body;  // an error status's body is read for its text
    if (auto started = start_body(*plan); !started) {
      failure = std::move(started.error());
      return false;
    }
    // A part file held whole has no use for the body, however long the server would go on sending.
    return !held_whole;
  }

  // Nothing when the body is not the archive's: a restart, a failure, or an error status's text.
  std::optional<BodyPlan> plan_body(const http::ResponseHead& head) {
    BodyPlan plan{offset, 0, false};
    if (status == 416 && offset > 0) {
      // A part file kept complete (a download refused just before its extraction) cannot be continued:
      // the server then names exactly its size, and the file is checked as it is. Without a digest
      // nothing would vouch for the kept bytes: the download starts over.
      const auto range = head.header("content-range");
      if (!range || !http::content_range_names_size(*range, offset) || !expected->has_value()) {
        ending = Ending::Restart;
        return std::nullopt;
      }
      plan.held_whole = true;
      plan.total = offset;
      return plan;
    }
    if (status == 206) {
      const auto range = head.header("content-range");
      if (!range || !http::content_range_starts_at(*range, offset)) {
        if (offset > 0) {
          ending = Ending::Restart;
        } else {
          failure = app_error(ErrorKind::Server, "The server answered with a wrong Content-Range");
          failure->status = status;
        }
        return std::nullopt;
      }
    } else if (status < 200 || status > 299) {
      error_body = true;
      return std::nullopt;
    } else {
      plan.offset = 0;  // a whole answer to a Range request starts the file over
    }
    const auto declared = head.content_length();
    plan.total = declared ? plan.offset + *declared : 0;
    const auto range = status == 206 ? head.header("content-range") : std::nullopt;
    const std::uint64_t whole = std::max(plan.total, range ? http::content_range_total(*range).value_or(0) : 0);
    size_known = whole != 0;
    if (auto fits = check_declared_size(whole, plan.offset); !fits) {
      failure = std::move(fits.error());
      return std::nullopt;
    }
    return plan;
  }

  // A declared size over the ceiling or over the folder's free space is refused before any byte.
  Result<void> check_declared_size(std::uint64_t whole, std::uint64_t kept) const {
    if (whole == 0) return {};
    const auto free = folder_free_space();
    if (free && whole - std::min(whole, kept) > *free)
      return std::unexpected(not_enough_space("needs " + std::to_string(mib(whole - kept)) + " MiB", *free));
    if (whole > ceiling) return std::unexpected(larger_than_announced());
    return {};
  }

  // With no size declared, the body is refused while the margin is still free.
  Result<void> check_growth(std::size_t piece) {
    if (size_known || downloaded + piece <= space_checked_until) return {};
    space_checked_until = downloaded + kFreeSpaceCheckBytes;
    const auto free = folder_free_space();
    if (free && *free < kFreeSpaceMargin)
      return std::unexpected(not_enough_space("is larger than " + std::to_string(mib(downloaded)) + " MiB", *free));
    return {};
  }

  std::expected<std::uint64_t, std::error_code> folder_free_space() const {
    const fs::path folder = part.parent_path();
    return seams != nullptr && seams->free_space ? seams->free_space(folder) : free_space(folder);
  }

  AppError not_enough_space(const std::string& archive, std::uint64_t free) const {
    return app_error(ErrorKind::Io, "Not enough free space in " + path_to_utf8(part.parent_path()) + ": the archive " +
                                        archive + ", " + std::to_string(mib(free)) + " MiB are free");
  }

  AppError larger_than_announced() const {
    return app_error(ErrorKind::Server,
                     std::string(kLargerThanAnnounced) + " (" + std::to_string(mib(ceiling)) + " MiB at most)");
  }

  static std::uint64_t mib(std::uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

  // The body is the archive's: the URL file names its address from now on, and the pipeline takes it.
  Result<void> start_body(const BodyPlan& plan) {
    offset = plan.offset;
    total = plan.total;
    held_whole = plan.held_whole;
    QL_TRY(write_resume_marker(url_file, url));
    pipeline = std::make_unique<Sha256Validator>(
        std::make_unique<DeclaredSizeValidator>(std::make_unique<PartFileSink>(part)), part, *expected);
    QL_TRY(pipeline->start(SinkStart{offset, total}));
    if (seams != nullptr && seams->after_pipeline_start) seams->after_pipeline_start();
    downloaded = offset;
    space_checked_until = offset;
    last_report = Clock::now();
    // Re-reading a large part file takes a while; the wait for the first chunk starts after it.
    last_activity = last_report;
    return {};
  }

  bool cancelled() {
    if (!operation_flags().download_cancelled.load()) return false;
    failure = app_error(ErrorKind::Cancelled, std::string(kDownloadCancelled));
    return true;
  }

  bool on_data(std::span<const char> piece) override {
    last_activity = Clock::now();
    if (error_body) {
      // The text is kept to its bound and the rest is not read: an endless error body ends here.
      body_text.append(piece.data(), std::min(piece.size(), kMaxErrorBody - body_text.size()));
      body_text_full = body_text.size() == kMaxErrorBody && piece.size() > 0;
      return !body_text_full;
    }
    if (cancelled()) return false;
    if (piece.size() > ceiling - std::min(ceiling, downloaded)) {
      failure = larger_than_announced();
      return false;
    }
    if (auto room = check_growth(piece.size()); !room) {
      failure = std::move(room.error());
      return false;
    }
    if (auto ok = pipeline->write(std::as_bytes(piece)); !ok) {
      failure = std::move(ok.error());
      return false;
    }
    downloaded += piece.size();
    const auto now = Clock::now();
    if (now - last_report >= progress_interval) {
      last_report = now;
      emit_download_progress(*app, downloaded, total);
    }
    return true;
  }

  bool on_tick() override {
    if (cancelled()) return false;
    if (Clock::now() - last_activity >= stall_limit) {
      failure = network_error(std::string(kDownloadStalled));
      return false;
    }
    return true;
  }

  void reset_for_request() {
    status = 0;
    content_type.reset();
    error_body = held_whole = size_known = body_text_full = false;
    body_text.clear();
    ending.reset();
    failure.reset();
    pipeline.reset();
    last_activity = Clock::now();
  }
};

// One request for `request_url`, its redirects followed.
Result<Ending> run_request(ArchiveReceiver& s, const std::string& request_url, Millis connect_timeout) {
  s.reset_for_request();
  http::HandleSetup setup;
  setup.connect_timeout = connect_timeout;  // no whole-request limit: the stall clock bounds the wait
  setup.ca_file = s.app->tls_ca_file();
  setup.system_trust = s.app->capabilities().tls_trust;
  http::StreamRequest request{request_url, s.offset, kMaxRedirects, kBufferSize};
  const http::StreamEnd end = http::streamed_get(request, setup, s);
  const auto abort = [&] {
    if (s.pipeline) s.pipeline->abort();
  };
  if (end.fault) s.failure = app_error_from_io(*end.fault);
  if (s.failure) {
    abort();
    return std::unexpected(std::move(*s.failure));
  }
  if (s.ending == Ending::Restart) return Ending::Restart;
  // Stopped on purpose: after the head of a part file held whole, or at an error text's bound.
  const bool stopped_at_enough = end.kind == http::StreamEnd::Kind::Stopped && (s.held_whole || s.body_text_full);
  if (end.kind == http::StreamEnd::Kind::Complete || stopped_at_enough) {
    if (s.error_body)
      return std::unexpected(parse_api_error(s.status, decode_body_text(s.body_text, s.content_type.value_or(""))));
    QL_TRY(s.pipeline->finish());
    return Ending::Done;
  }
  switch (end.kind) {
    case http::StreamEnd::Kind::Short:
      if (!s.pipeline) break;
      // The connection closed before the declared length arrived.
      abort();
      return std::unexpected(network_error(std::string(kIncompleteFile)));
    case http::StreamEnd::Kind::TooManyRedirects:
      return std::unexpected(transport_error(request_url, "too many redirects", false));
    case http::StreamEnd::Kind::Complete:
    case http::StreamEnd::Kind::Stopped:
    case http::StreamEnd::Kind::Failed:
      break;
  }
  abort();
  return std::unexpected(
      transport_error(end.url, end.detail.empty() ? "the transfer failed" : end.detail, end.head_arrived));
}

}  // namespace

Result<void> check_download_address(std::string_view url) {
  // Judged on the scheme first: an address of another scheme may not even be a URL the reader takes.
  if (const auto scheme = url::scheme_of(url)) {
    const std::string name = ascii::lower(*scheme);
    if (name != "http" && name != "https")
      return std::unexpected(app_error(ErrorKind::InvalidOption, std::string(kOnlyHttps)));
  }
  const auto parsed = url::parse(url);
  if (!parsed) return std::unexpected(transport_error(std::string(url), "URL rejected: " + parsed.error(), false));
  if (parsed->scheme == "https") return {};
  const bool loopback =
      parsed->ipv6 ? parsed->host == "::1" : parsed->host == "127.0.0.1" || parsed->host == "localhost";
  if (parsed->scheme == "http" && loopback) return {};
  return std::unexpected(app_error(ErrorKind::InvalidOption, std::string(kOnlyHttps)));
}

namespace {

// The part file's length. It is opened without following a link and without blocking; anything but
// a regular file in its place is removed, and then nothing is held.
std::uint64_t held_part_size(const fs::path& part) {
  std::error_code ignored;
  auto fd = open_fd(part, {Access::Read, OpenFlag::NonBlocking}, 0, FollowLinks::No);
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
  // A link (dangling or not) is never ours either: the new file is written in its place, not through it.
  if (fs::is_symlink(fs::symlink_status(url_file, ignored))) fs::remove(url_file, ignored);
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

Result<void> write_resume_marker(const fs::path& url_file, std::string_view url) {
  // An address the reader would refuse is not kept: without a URL file the part is never resumed.
  if (url.size() > kMaxPartUrlFileBytes) {
    std::error_code ignored;
    fs::remove(url_file, ignored);
    return {};
  }
  auto file = open_download_file(url_file, false);
  if (!file) return std::unexpected(app_error_from_io(file.error()));
  if (auto w = write_all(*file, url); !w) return std::unexpected(app_error_from_io(w.error()));
  if (auto ec = file->close()) return std::unexpected(app_error_from_io(ec));
  return {};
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

std::uint64_t download_ceiling(std::optional<std::uint64_t> announced_size) {
  if (!announced_size || *announced_size == 0) return kFixedDownloadCeiling;
  constexpr std::uint64_t kSlack = std::uint64_t{16} << 20;
  const std::uint64_t size = std::min(*announced_size, kFixedDownloadCeiling);
  return size + size / 4 + kSlack;
}

Result<void> transfer_archive(AppHandle& app, const std::string& url, const fs::path& part, const fs::path& url_file,
                              const std::optional<std::string>& expected_digest,
                              std::optional<std::uint64_t> announced_size, const TransferSeams& seams) {
  const std::string request_url = resolve_api_url(app.api_base_url(), url);
  QL_TRY(check_download_address(request_url));
  if (!expected_digest) {
    const std::string line = "[download] No checksum given for " + url_for_message(request_url) + "; not verified\n";
    std::fputs(line.c_str(), stderr);
  }

  ArchiveReceiver s;
  s.app = &app;
  s.url = url;
  s.part = part;
  s.url_file = url_file;
  s.expected = &expected_digest;
  s.stall_limit = app.timings().download_stall_limit;
  s.progress_interval = app.timings().download_progress_interval;
  s.ceiling = download_ceiling(announced_size);
  s.seams = &seams;
  s.offset = resume_offset(url, part, url_file);

  bool restarted = false;
  for (;;) {
    if (QL_TRY(run_request(s, request_url, app.timings().download_connect_timeout)) == Ending::Done) break;
    if (restarted) return std::unexpected(app_error(ErrorKind::Server, "The server cannot continue the download"));
    restarted = true;
    std::error_code ignored;
    fs::remove(part, ignored);
    s.offset = 0;
  }
  emit_download_progress(app, s.downloaded, s.total);
  return {};
}

}  // namespace ql

#pragma once
// The resumable transfer of a game archive into its part file, on the shared streamed GET (no
// whole-request limit), through the download pipeline: SHA-256 on the stream and the declared size.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

inline constexpr std::string_view kDownloadCancelled = "Download cancelled";
inline constexpr std::string_view kDownloadStalled = "Download stalled (no data received)";
inline constexpr std::string_view kOnlyHttps = "Only https download addresses are allowed";

inline constexpr std::string_view kLargerThanAnnounced = "The server sends more than the archive's announced size";
// With no size announced, a download stops at this many bytes.
inline constexpr std::uint64_t kFixedDownloadCeiling = std::uint64_t{32} << 30;

// With no size declared, the folder's free space is looked at every kFreeSpaceCheckBytes of the body,
// and the download stops while this much is still free.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kFreeSpaceCheckBytes = std::uint64_t{4} << 20;

// The most a download may bring: the announced size with a margin (a quarter more and 16 MiB, as the
// size is announced rounded), or the fixed ceiling.
std::uint64_t download_ceiling(std::optional<std::uint64_t> announced_size);

// The URL file holds one address (signed ones run to several KiB); anything larger is not ours, and
// an address longer than this is not written.
inline constexpr std::uint64_t kMaxPartUrlFileBytes = 64 * 1024;

// An https address, or http on a loopback host (127.0.0.1, ::1, localhost), the scheme in any letter
// case; invalid_option for every other scheme. An http(s) address the URL reader refuses is a network
// failure, as the request would have been.
Result<void> check_download_address(std::string_view url);

// The part file's length when the URL file holds exactly `url` and the part file is a regular file;
// else 0, after removing the part file (and a URL file that is not a small regular file).
std::uint64_t resume_offset(std::string_view url, const std::filesystem::path& part,
                            const std::filesystem::path& url_file);

// Removes both files, ignoring every failure.
void remove_partial_download(const std::filesystem::path& part, const std::filesystem::path& url_file);

// The download's resume marker: the URL file names `url`, the address the part file's bytes came from.
// Written once the head shows the body is the archive's.
Result<void> write_resume_marker(const std::filesystem::path& url_file, std::string_view url);

// "download-progress": 0 without a total, else the whole percentage cut towards zero, at most 99.
int download_percent(std::uint64_t downloaded, std::uint64_t total);
// "downloaded-mb": MiB rounded to two decimals, halves away from zero.
double downloaded_mebibytes(std::uint64_t downloaded);
void emit_download_progress(AppHandle& app, std::uint64_t downloaded, std::uint64_t total);

struct TransferSeams {
  // Runs once the pipeline has started (after the part file's re-hash), for tests.
  std::function<void()> after_pipeline_start;
  // The free space of the part file's folder; nothing: the file system's.
  std::function<std::expected<std::uint64_t, std::error_code>(const std::filesystem::path&)> free_space;
};

// Fetches `url` (resolved against the API base) into `part`, resuming it when `url_file` names the same
// address. Stops at the ceiling of `announced_size`, and refuses at once a declared length over that
// ceiling or over the folder's free space; with no length declared, stops while kFreeSpaceMargin is
// still free. Reads no body it has no use for: none after a part file held whole, and an error
// status's text only up to its bound. Removes no file on failure: the caller decides what to keep.
Result<void> transfer_archive(AppHandle& app, const std::string& url, const std::filesystem::path& part,
                              const std::filesystem::path& url_file, const std::optional<std::string>& expected_digest,
                              std::optional<std::uint64_t> announced_size = std::nullopt,
                              const TransferSeams& seams = {});

}  // namespace ql

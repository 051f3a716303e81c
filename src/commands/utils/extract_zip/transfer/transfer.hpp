#pragma once
// The resumable transfer of a game archive into its part file, on a libcurl easy handle of its own
// (no whole-request limit), through the download pipeline: SHA-256 on the stream and the declared size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

inline constexpr std::string_view kDownloadCancelled = "Download cancelled";
inline constexpr std::string_view kDownloadStalled = "Download stalled (no data received)";
inline constexpr std::string_view kOnlyHttps = "Only https download addresses are allowed";

// The URL file holds one address (signed ones run to several KiB); anything larger is not ours, and
// an address longer than this is not written.
inline constexpr std::uint64_t kMaxPartUrlFileBytes = 64 * 1024;

// An https address, or http on a loopback host (127.0.0.1, ::1, localhost), the scheme in any letter
// case; invalid_option for every other scheme. An http(s) address the URL parser refuses is a network
// failure, as the request would have been.
Result<void> check_download_address(std::string_view url);

// The part file's length when the URL file holds exactly `url` and the part file is a regular file;
// else 0, after removing the part file (and a URL file that is not a small regular file).
std::uint64_t resume_offset(std::string_view url, const std::filesystem::path& part,
                            const std::filesystem::path& url_file);

// Removes both files, ignoring every failure.
void remove_partial_download(const std::filesystem::path& part, const std::filesystem::path& url_file);

// The value of a "Content-Range" header continues at `offset`: "bytes <offset>-<last>/<size or *>".
bool content_range_starts_at(std::string_view header, std::uint64_t offset);

// The value of a 416's "Content-Range" names the whole archive's size: "bytes */<size>".
bool content_range_names_size(std::string_view header, std::uint64_t size);

// "download-progress": 0 without a total, else the whole percentage cut towards zero, at most 99.
int download_percent(std::uint64_t downloaded, std::uint64_t total);
// "downloaded-mb": MiB rounded to two decimals, halves away from zero.
double downloaded_mebibytes(std::uint64_t downloaded);
void emit_download_progress(AppHandle& app, std::uint64_t downloaded, std::uint64_t total);

// Fetches `url` (resolved against the API base) into `part`, resuming it when `url_file` names the same
// address. Removes no file on failure: the caller decides what to keep.
Result<void> transfer_archive(AppHandle& app, const std::string& url, const std::filesystem::path& part,
                              const std::filesystem::path& url_file, const std::optional<std::string>& expected_digest);

}  // namespace ql

#pragma once
// Unpacks a downloaded game archive into an environment folder and records the installed version.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/app_error.hpp"

namespace ql {

// The most the extraction holds at once in decoders, their buffers and its own state, whatever the
// archive. (An XZ entry whose header alone demands more may go beyond it, up to kXzMemoryLimit.)
inline constexpr std::uint64_t kExtractMemoryCap = std::uint64_t{256} << 20;

struct ExtractLimits {
  // Entries written at once; 0: the machine's cores, at most 8.
  unsigned workers = 0;
  // Threads of one XZ entry of several blocks; 0: as for workers. Entries smaller than
  // xz_threaded_from are decoded by their worker alone.
  unsigned xz_threads = 0;
  std::uint64_t xz_threaded_from = std::uint64_t{16} << 20;
  std::uint64_t memory = kExtractMemoryCap;
};

// The machine's cores, at most 8 (at least 1).
unsigned default_extract_workers();

// "meta.txt" in `destination` reads "0.0.0" while the entries are written and `version` only once all
// of them are. Entries are written by several workers at once; entries with unsafe names are skipped
// (one log line each). Every failure is kind io: no further entries are started, and the error is that
// of the first failing entry in the archive's order (later entries may already be written). An entry
// that cannot be opened stops all entries after it from being written. Blocking: run it on the
// blocking pool.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             std::string_view version, const ExtractLimits& limits = {});

}  // namespace ql

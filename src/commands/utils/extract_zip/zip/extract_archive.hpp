#pragma once
// Unpacks a downloaded game archive into an environment folder and records the installed version.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/app_error.hpp"

namespace ql::platform {
class MemoryGauge;
}

namespace ql {

// The peak the process may reach while it extracts follows the machine: a quarter of its memory,
// within these bounds. (An XZ entry whose header alone demands more may go beyond it, up to
// kXzMemoryLimit.)
inline constexpr std::uint64_t kExtractMemoryFloor = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kExtractMemoryCeiling = std::uint64_t{1} << 30;

// That peak on a machine of `physical` bytes (0: unknown, the floor).
std::uint64_t extract_memory_budget(std::uint64_t physical);

// What the decoders of `workers` workers share within `peak`, once the process's `baseline` (what it
// held before), each worker's own buffers and the allocator's slack are set aside; at least 1 byte.
std::uint64_t decoder_memory_budget(std::uint64_t peak, std::uint64_t baseline, unsigned workers);

struct ExtractLimits {
  // Entries written at once; 0: the machine's cores, at most 8.
  unsigned workers = 0;
  // Threads of one XZ entry of several blocks; 0: as for workers. Entries smaller than
  // xz_threaded_from are decoded by their worker alone.
  unsigned xz_threads = 0;
  std::uint64_t xz_threaded_from = std::uint64_t{16} << 20;
  // The process's peak while extracting, its baseline included; 0: extract_memory_budget of the
  // machine's memory.
  std::uint64_t memory = 0;
  // What the process holds before the entries are written; none: its resident memory at that point.
  std::optional<std::uint64_t> baseline;
  // Where the machine's memory and the process's resident memory are read: the application handle's
  // gauge (Capabilities::memory). None: neither is known (the floor, and no baseline).
  std::shared_ptr<const platform::MemoryGauge> gauge;
};

// The decoders' share of an extraction by `workers` workers within `limits`: decoder_memory_budget of
// the limits' peak and baseline, each read from the gauge when not given.
std::uint64_t extraction_decoder_memory(const ExtractLimits& limits, unsigned workers);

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

#include "commands/utils/extract_zip/zip/extract_archive.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/utils/extract_zip/zip/archive_file.hpp"
#include "commands/utils/extract_zip/zip/decoder.hpp"
#include "commands/utils/extract_zip/zip/entry_name.hpp"
#include "commands/utils/extract_zip/zip/output_tree.hpp"
#include "commands/utils/extract_zip/zip/write_behind.hpp"
#include "commands/utils/extract_zip/zip/zip_archive.hpp"
#include "lib/ascii.hpp"
#include "lib/fd.hpp"
#include "lib/try.hpp"
#include "platform/memory.hpp"

namespace ql {
namespace {

constexpr std::string_view kExtractingVersion = "0.0.0";
constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;
constexpr std::size_t kMinCopyBufferSize = 4096;

AppError invalid_archive(const zip::ZipError& error) {
  return app_error_from_io("Invalid archive: " + error.describe());
}

// An open output file, always a new one (OutputTree::create_file), closed on every path.
class OutputFile {
 public:
  static Result<OutputFile> create(const zip::OutputTree& tree, std::string_view relative, bool executable) {
    return OutputFile(QL_TRY(tree.create_file(relative, executable)));
  }

  Result<void> write(std::span<const std::byte> bytes) {
    if (auto written = write_all(fd_, bytes); !written) return std::unexpected(app_error_from_io(written.error()));
    return {};
  }

  // Close errors (a full disk on a network file system) are write errors too.
  Result<void> close() {
    if (auto error = fd_.close()) return std::unexpected(app_error_from_io(error));
    return {};
  }

 private:
  explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The marker is written like the entries: whatever stood in its place (a FIFO the write would wait
// on for ever, a link that would carry it elsewhere, a name shared with the other environment's
// marker) is removed first.
Result<void> write_text_file(const zip::OutputTree& tree, std::string_view relative, std::string_view text) {
  auto file = QL_TRY(OutputFile::create(tree, relative, false));
  QL_TRY(file.write(std::as_bytes(std::span(text.data(), text.size()))));
  return file.close();
}

// The system starts programs through the executable bit: an entry whose Unix mode has one, or a
// Windows program by its name, gets it wherever it may be read.
bool is_executable_entry(const zip::EntryInfo& entry) {
  if ((entry.unix_mode & 0111) != 0) return true;
  const std::string& name = entry.name;
  if (name.size() < 4) return false;
  return ascii::lower(std::string_view(name).substr(name.size() - 4)) == ".exe";
}

// Entries from this size on are written behind their decoding, through this many buffers of the
// copy buffer's size: the checksum and the writes run on a second thread beside the decoder.
constexpr std::uint64_t kWriteBehindFrom = std::uint64_t{4} << 20;
constexpr std::size_t kWriteBehindBuffers = 4;

bool writes_behind(const zip::EntryInfo& entry) {
  return !zip::is_folder_name(entry.name) && entry.uncompressed_size >= kWriteBehindFrom;
}

Result<void> copy_entry(zip::EntryReader& reader, const zip::OutputTree& tree, std::string_view relative,
                        std::span<std::byte> buffer, bool executable, bool behind) {
  auto file = QL_TRY(OutputFile::create(tree, relative, executable));
  if (behind) {
    reader.leave_crc32_to_caller();
    std::uint32_t crc = 0;
    QL_TRY(zip::copy_write_behind([&](std::span<std::byte> out) { return reader.read(out); },
                                  [&](std::span<const std::byte> bytes) {
                                    crc = zip::update_crc32(crc, bytes);
                                    return file.write(bytes);
                                  },
                                  buffer.size(), kWriteBehindBuffers));
    QL_TRY(reader.check_crc32(crc));
    return file.close();
  }
  for (;;) {
    auto n = QL_TRY(reader.read(buffer));
    if (n == 0) break;
    QL_TRY(file.write(buffer.first(n)));
  }
  return file.close();
}

// The path an entry writes, without a trailing separator; empty for a skipped name or the top.
std::string target_of(const zip::EntryInfo& entry) {
  auto relative = zip::resolve_entry_name(entry.name);
  if (!relative) return {};
  while (!relative->empty() && relative->back() == '/') relative->pop_back();
  return std::move(*relative);
}

// True when two entries write the same path, or one writes a file where another needs a folder: what
// such entries leave behind, and which of them fails, depends on their order.
bool has_order_dependent_paths(const zip::ZipArchive& zip) {
  std::unordered_set<std::string> targets;
  std::unordered_set<std::string> files;
  for (std::size_t i = 0; i < zip.size(); ++i) {
    std::string target = target_of(zip.entry(i));
    if (target.empty()) continue;
    if (!zip::is_folder_name(zip.entry(i).name)) files.insert(target);
    if (!targets.insert(std::move(target)).second) return true;
  }
  for (const auto& target : targets) {
    for (auto slash = target.find('/'); slash != std::string::npos; slash = target.find('/', slash + 1)) {
      if (files.contains(target.substr(0, slash))) return true;
    }
  }
  return false;
}

// The decoders' working memory, shared by the workers and granted in the order the entries were
// handed out, so that an entry needing much is not overtaken for ever by small ones. A need beyond the
// whole budget is granted the whole budget: that entry then runs alone.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t total) : total_(std::max<std::uint64_t>(total, 1)) {}
  std::uint64_t total() const { return total_; }

  // Called in hand-out order, under the hand-out lock.
  std::uint64_t take_ticket() { return next_ticket_++; }

  class Grant {
   public:
    Grant(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Grant(Grant&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Grant& operator=(Grant&&) = delete;
    ~Grant() {
      if (budget_ != nullptr) budget_->release(bytes_);
    }

   private:
    MemoryBudget* budget_;
    std::uint64_t bytes_;
  };

  Grant acquire(std::uint64_t ticket, std::uint64_t need) {
    const std::uint64_t bytes = std::min(need, total_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return serving_ == ticket && used_ + bytes <= total_; });
    used_ += bytes;
    ++serving_;
    changed_.notify_all();
    return Grant(this, bytes);
  }

 private:
  void release(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    used_ -= bytes;
    changed_.notify_all();
  }

  const std::uint64_t total_;
  std::uint64_t next_ticket_ = 0;  // guarded by the hand-out lock
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t used_ = 0;
  std::uint64_t serving_ = 0;
};

// Held by each worker besides the decoder: the copy buffer, the input buffer and the codec contexts.
constexpr std::uint64_t kWorkerMemory = std::uint64_t{3} << 20;
// Freed memory the allocator keeps, and its per-thread arenas.
constexpr std::uint64_t kAllocatorSlack = std::uint64_t{16} << 20;

// The entries of one archive, handed out in directory order to the workers.
class ParallelExtraction {
 public:
  ParallelExtraction(const zip::ZipArchive& zip, const zip::OutputTree& tree, const ExtractLimits& limits,
                     std::uint64_t decoder_memory)
      : zip_(zip),
        tree_(tree),
        budget_(decoder_memory),
        xz_threads_(limits.xz_threads != 0 ? limits.xz_threads : default_extract_workers()),
        xz_threaded_from_(limits.xz_threaded_from) {
    // Large enough for the largest entry (plus the byte that proves an overlong one), at most 1 MiB.
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < zip.size(); ++i) largest = std::max(largest, zip.entry(i).uncompressed_size);
    buffer_size_ =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(largest + 1, kMinCopyBufferSize, kCopyBufferSize));
  }

  // Runs on the calling thread and on `workers - 1` more; returns once every worker is done.
  void run(unsigned workers) {
    {
      std::vector<std::jthread> threads;
      for (unsigned w = 1; w < workers; ++w) {
        // Fewer threads than asked (the system refusing one) only make the extraction slower.
        try {
          threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;
        }
      }
      work();
    }
  }

  // The error of the first failing entry in directory order, after its log line.
  Result<void> outcome() const {
    if (!failed_) return general_error_ ? Result<void>(std::unexpected(*general_error_)) : Result<void>();
    std::fprintf(stderr, "[extract] Failed on entry %s: %s\n",
                 zip::printable_name(zip_.entry(failed_->index).name).c_str(), failed_->error.message.c_str());
    return std::unexpected(failed_->error);
  }

 private:
  struct Job {
    std::size_t index;
    zip::EntryReader reader;
    std::uint64_t ticket;
  };
  struct Failure {
    std::size_t index;
    AppError error;
  };

  // The next entry, opened here so that one that cannot be opened stops every later one from being
  // handed out; none once all are handed out or an entry failed.
  std::optional<Job> next_job(zip::CodecCache& cache) {
    const std::lock_guard lock(mutex_);
    if (stopped_ || next_ == zip_.size()) return std::nullopt;
    const std::size_t index = next_++;
    auto reader = zip_.open_entry(index, cache);
    if (!reader) {
      record_failure(index, invalid_archive(reader.error()));
      return std::nullopt;
    }
    return Job{index, std::move(*reader), budget_.take_ticket()};
  }

  void fail(std::size_t index, AppError error) {
    const std::lock_guard lock(mutex_);
    record_failure(index, std::move(error));
  }

  void record_failure(std::size_t index, AppError error) {
    stopped_ = true;
    if (!failed_ || index < failed_->index) failed_ = Failure{index, std::move(error)};
  }

  // A failure before this entry already decides the outcome.
  bool superseded(std::size_t index) {
    const std::lock_guard lock(mutex_);
    return failed_ && failed_->index < index;
  }

  void work() {
    // The entry being written, which an exception fails; a plain index, since GCC takes an optional's
    // payload here for uninitialised.
    constexpr std::size_t kNoEntry = SIZE_MAX;
    std::size_t current = kNoEntry;
    try {
      zip::CodecCache cache;
      std::unique_ptr<std::byte[]> buffer;
      while (auto job = next_job(cache)) {
        current = job->index;
        // The write-behind buffers come out of the entry's grant, so a threaded XZ decoder, which may
        // take the whole budget, is given what they leave.
        const bool behind = writes_behind(zip_.entry(job->index));
        const std::uint64_t behind_memory = behind ? kWriteBehindBuffers * buffer_size_ : 0;
        if (job->reader.params().method == 95 && job->reader.params().uncompressed_size >= xz_threaded_from_ &&
            xz_threads_ > 1) {
          const std::uint64_t total = budget_.total();
          job->reader.allow_threads(xz_threads_, total > behind_memory ? total - behind_memory : 1);
        }
        const auto grant = budget_.acquire(job->ticket, zip::decoder_memory_need(job->reader.params()) + behind_memory);
        if (superseded(job->index)) continue;
        if (!buffer) buffer = std::make_unique_for_overwrite<std::byte[]>(buffer_size_);
        if (auto ok = extract_entry(*job, std::span(buffer.get(), buffer_size_), behind); !ok) {
          fail(job->index, std::move(ok.error()));
        }
        current = kNoEntry;
      }
    } catch (const std::exception& e) {
      AppError error = app_error_from_io(std::string(e.what()));
      if (current != kNoEntry) {
        fail(current, std::move(error));
      } else {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        if (!general_error_) general_error_ = std::move(error);
      }
    }
  }

  Result<void> extract_entry(Job& job, std::span<std::byte> buffer, bool behind) {
    const zip::EntryInfo& entry = zip_.entry(job.index);
    // The entry was opened before its name is judged, so a refused entry stops the extraction even
    // when its name would have been skipped.
    const auto relative = zip::resolve_entry_name(entry.name);
    if (!relative) {
      std::fprintf(stderr, "[extract] Skipped entry with an unsafe name: %s\n",
                   zip::printable_name(entry.name).c_str());
      return {};
    }
    // The version marker and the download's files are the launcher's: an archive's own "meta.txt"
    // would mark a half-written install as complete.
    if (zip::is_launcher_file(*relative)) {
      std::fprintf(stderr, "[extract] Skipped entry that would replace a launcher file: %s\n",
                   zip::printable_name(entry.name).c_str());
      return {};
    }
    if (zip::is_folder_name(entry.name)) return tree_.make_folders(*relative);
    return copy_entry(job.reader, tree_, *relative, buffer, is_executable_entry(entry), behind);
  }

  const zip::ZipArchive& zip_;
  const zip::OutputTree& tree_;
  MemoryBudget budget_;
  unsigned xz_threads_;
  std::uint64_t xz_threaded_from_;
  std::size_t buffer_size_ = kMinCopyBufferSize;

  std::mutex mutex_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::optional<Failure> failed_;
  std::optional<AppError> general_error_;
};

Result<void> extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                     std::string_view version, const ExtractLimits& limits) {
  auto file = QL_TRY(zip::ArchiveFile::open(archive));
  auto zip = zip::ZipArchive::open(std::move(file));
  if (!zip) return std::unexpected(invalid_archive(zip.error()));

  const auto tree = QL_TRY(zip::OutputTree::open(destination));
  constexpr std::string_view kMeta = "meta.txt";
  QL_TRY(write_text_file(tree, kMeta, kExtractingVersion));

  unsigned workers = limits.workers != 0 ? limits.workers : default_extract_workers();
  workers = static_cast<unsigned>(std::clamp<std::size_t>(zip->size(), 1, workers));
  // Entries whose outcome depends on their order are written one after another, as listed.
  if (workers > 1 && has_order_dependent_paths(*zip)) workers = 1;
  ParallelExtraction extraction(*zip, tree, limits, extraction_decoder_memory(limits, workers));
  extraction.run(workers);
  QL_TRY(extraction.outcome());

  return write_text_file(tree, kMeta, version);
}

}  // namespace

std::uint64_t extract_memory_budget(std::uint64_t physical) {
  if (physical == 0) return kExtractMemoryFloor;
  return std::clamp(physical / 4, kExtractMemoryFloor, kExtractMemoryCeiling);
}

std::uint64_t decoder_memory_budget(std::uint64_t peak, std::uint64_t baseline, unsigned workers) {
  const std::uint64_t reserved = baseline + kAllocatorSlack + std::uint64_t{workers} * kWorkerMemory;
  return peak > reserved ? peak - reserved : 1;
}

std::uint64_t extraction_decoder_memory(const ExtractLimits& limits, unsigned workers) {
  const platform::MemoryGauge* gauge = limits.gauge.get();
  const std::uint64_t peak =
      limits.memory != 0 ? limits.memory : extract_memory_budget(gauge != nullptr ? gauge->physical() : 0);
  const std::uint64_t baseline = limits.baseline ? *limits.baseline : gauge != nullptr ? gauge->resident() : 0;
  return decoder_memory_budget(peak, baseline, workers);
}

unsigned default_extract_workers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             std::string_view version, const ExtractLimits& limits) {
  // Only allocation can throw here; it must not cross into the caller's task as an exception.
  try {
    return extract(archive, destination, version, limits);
  } catch (const std::exception& e) {
    return std::unexpected(app_error_from_io(std::string(e.what())));
  }
}

}  // namespace ql

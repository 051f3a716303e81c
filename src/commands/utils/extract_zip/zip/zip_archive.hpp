#pragma once
// Our ZIP container reader: the central directory of one seekable file (ZIP64 included, several
// disks refused) and a checked stream of each entry's plain bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands/utils/extract_zip/zip/archive_file.hpp"
#include "commands/utils/extract_zip/zip/decoder.hpp"
#include "commands/utils/extract_zip/zip/zip_error.hpp"
#include "lib/app_error.hpp"

namespace ql::zip {

struct EntryInfo {
  std::string name;  // decoded to UTF-8
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  // The Unix mode an archive made on Unix records (high half of the external attributes); 0 otherwise.
  std::uint32_t unix_mode = 0;
};

// The plain bytes of one entry. At its end the length must match the directory's uncompressed size
// (which also bounds what a crafted entry can produce) and the CRC-32 must match ("Invalid checksum").
class EntryReader {
 public:
  EntryReader(const EntryInfo& info, RawSource source, CodecCache& cache);
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Fills the front of `out`; 0 at the end, once every check passed.
  Result<std::size_t> read(std::span<std::byte> out);

  // Lets an XZ entry of several blocks decode on up to `threads` threads within `memory` bytes of
  // working memory; call before the first read.
  void allow_threads(unsigned threads, std::uint64_t memory);
  // The parameter word at the start of a PPMd entry's data, read when the entry is opened.
  void set_ppmd_parameters(std::uint16_t parameters);
  // From here on read() leaves the CRC-32 to the caller, who computes it with update_crc32 over
  // every byte read (on another thread, say) and hands it to check_crc32 once read() gave 0.
  void leave_crc32_to_caller() { caller_checks_crc_ = true; }
  Result<void> check_crc32(std::uint32_t crc) const;
  const DecoderParams& params() const { return params_; }

 private:
  DecoderParams params_;
  std::uint32_t expected_crc_;
  RawSource source_;
  CodecCache* cache_;
  std::unique_ptr<Decoder> decoder_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool caller_checks_crc_ = false;
  bool done_ = false;
};

// The running CRC-32 of the ZIP format (0 before the first byte).
std::uint32_t update_crc32(std::uint32_t crc, std::span<const std::byte> bytes);

class ZipArchive {
 public:
  static std::expected<ZipArchive, ZipError> open(ArchiveFile file);

  std::size_t size() const { return entries_.size(); }
  const EntryInfo& entry(std::size_t index) const { return entries_.at(index); }

  // Refuses encrypted entries, unsupported methods and a missing local header. The reader borrows
  // this archive's file and codec state: one open entry at a time, never outliving the archive.
  std::expected<EntryReader, ZipError> open_entry(std::size_t index);
  // The same with the caller's codec state: readers with a state each may be used from several
  // threads at once (the file is only read by position).
  std::expected<EntryReader, ZipError> open_entry(std::size_t index, CodecCache& cache) const;

 private:
  ZipArchive(ArchiveFile file, std::vector<EntryInfo> entries);

  ArchiveFile file_;
  std::vector<EntryInfo> entries_;
  std::unique_ptr<CodecCache> cache_;
};

}  // namespace ql::zip

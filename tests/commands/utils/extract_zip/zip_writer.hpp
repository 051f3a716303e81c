#pragma once
// A small ZIP writer for tests and benchmarks: it writes well-formed archives for every method the
// reader decodes and, on request, the odd ones (flags, patched CRCs and sizes, several disks, ZIP64
// records, broken local headers) that ordinary tools never produce.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::test {

// Compressed payload as a ZIP entry of that method stores it: 8 raw deflate, 12 bzip2, 14 LZMA with
// the ZIP's 4-byte header, properties and an end marker, 93 one Zstandard frame, 95 an XZ stream.
std::string compress_payload(std::uint16_t method, std::string_view data);

// An XZ stream of blocks of `block_size` plain bytes each (0: the encoder's default), their sizes in
// the block headers, as threaded encoders write them.
std::string xz_blocks(std::string_view data, std::uint64_t block_size, unsigned preset = 1, unsigned threads = 4);

std::uint32_t crc32_of(std::string_view data);

// One Zstandard frame, with or without the content checksum (the library's default is without).
std::string zstd_frame(std::string_view data, bool checksum);

struct ZipEntrySpec {
  std::string name;  // stored bytes, not re-encoded
  std::string data;  // the plain bytes
  std::uint16_t method = 0;
  std::optional<std::string> payload;              // stored bytes; compress_payload(method, data) when absent
  std::uint16_t flags = 0;                         // bit 1 is added for LZMA payloads made here
  std::optional<std::uint32_t> crc;                // default: CRC-32 of data
  std::optional<std::uint64_t> uncompressed_size;  // default: data.size()
  std::string central_extra;                       // extra fields appended in the central header
  bool bad_local_signature = false;
  bool zip64_fields = false;  // sizes and offset in a ZIP64 extra field
  std::uint16_t disk_start = 0;
  std::uint32_t external_attributes = 0;  // the high half holds a Unix mode (the archive is made on Unix)
};

struct ZipOptions {
  bool zip64_end = false;  // ZIP64 end record and locator, 32-bit fields set to all ones
  std::uint16_t disk_number = 0;
  std::uint16_t cd_disk = 0;
  std::optional<std::uint16_t> disk_entries;  // entries on this disk (default: all)
  std::uint32_t zip64_total_disks = 1;
  std::string comment;
};

std::string build_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options = {});

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// The fixed-Huffman deflate64 token writer behind the inflater tests: literals and matches with
// lengths up to 65538 and distances up to 65536.
class Deflate64Writer {
 public:
  void literal(std::uint8_t byte);
  void match(std::uint32_t length, std::uint32_t distance);
  void stored(std::string_view bytes);  // one non-final stored block (at most 65535 bytes)
  std::string finish();                 // ends the final fixed block

 private:
  void bits(std::uint32_t value, int count);
  void huffman(std::uint32_t code, int length);
  void literal_length_symbol(int symbol);
  void open_fixed_block(bool final);

  std::string out_;
  std::uint64_t buffer_ = 0;
  int count_ = 0;
  bool in_block_ = false;
};

}  // namespace ql::test

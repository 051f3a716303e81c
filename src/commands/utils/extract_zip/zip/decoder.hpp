#pragma once
// One entry's decompressor: compressed bytes come from a bounded source, plain bytes go out in chunks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "commands/utils/extract_zip/zip/archive_file.hpp"
#include "lib/app_error.hpp"

namespace ql::zip {

// Compressed bytes, one chunk at a time.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next chunk (valid until the next call); empty once everything is read.
  virtual Result<std::span<const std::byte>> next() = 0;
};

// The stored bytes of one entry: a range of the archive file read through a shared buffer.
class RawSource final : public ChunkSource {
 public:
  RawSource(const ArchiveFile& file, std::uint64_t offset, std::uint64_t length, std::vector<std::byte>& buffer)
      : file_(&file), offset_(offset), remaining_(length), buffer_(&buffer) {}

  Result<std::span<const std::byte>> next() override;
  // Reads straight into `out`, up to what is left; 0 at the end.
  Result<std::size_t> read_into(std::span<std::byte> out);

 private:
  const ArchiveFile* file_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::vector<std::byte>* buffer_;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Fills the front of `out` with the next plain bytes and returns how many; 0 once the stream ended.
  // A corrupt stream fails with the codec's own text (kind io).
  virtual Result<std::size_t> read(std::span<std::byte> out) = 0;
};

// Decompression state kept from one entry to the next, so that an archive of many small files does
// not pay for a fresh context and buffer each time. Serves one open entry at a time.
class CodecCache {
 public:
  CodecCache();
  ~CodecCache();
  CodecCache(const CodecCache&) = delete;
  CodecCache& operator=(const CodecCache&) = delete;

  std::vector<std::byte>& input_buffer();
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// The methods the reader decodes: 0 stored, 8 deflate, 9 deflate64, 12 bzip2, 14 LZMA, 93 Zstandard,
// 95 XZ, 98 PPMd.
bool is_supported_method(std::uint16_t method);

struct DecoderParams {
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  // XZ only: with more than one thread, a stream of several blocks is decoded by that many threads
  // for as long as their working memory stays within xz_thread_memory (beyond it, by one thread).
  unsigned xz_threads = 1;
  std::uint64_t xz_thread_memory = 0;
  // PPMd only: the entry's parameter word (the first two bytes of its data), when it has one.
  std::optional<std::uint16_t> ppmd_parameters{};
};

// The model size a PPMd parameter word asks for: bits 4-11 hold it in MiB, less one. (Bits 0-3 hold
// the order less one, bits 12-15 the restoration method.)
inline std::uint64_t ppmd_model_size(std::uint16_t parameters) {
  return (std::uint64_t{(parameters >> 4) & 0xFFu} + 1) << 20;
}

// The working memory an entry's decoder may touch, at most: dictionaries and windows are never
// filled beyond the entry's own size, so it is bounded by that and by the codec's own ceiling.
std::uint64_t decoder_memory_need(const DecoderParams& params);

// The most an XZ stream may ask for; a header demanding more fails instead of exhausting memory.
inline constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{512} << 20;

// Fails only when the codec cannot start (memory); the method must be supported.
Result<std::unique_ptr<Decoder>> make_decoder(const DecoderParams& params, RawSource source, CodecCache& cache);

// The text for a stream that stops before the codec saw its end.
inline constexpr const char* kTruncatedStream = "Unexpected end of compressed data";

}  // namespace ql::zip

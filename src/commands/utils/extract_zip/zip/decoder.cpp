#include "commands/utils/extract_zip/zip/decoder.hpp"

#include <algorithm>

#include "commands/utils/extract_zip/zip/codec_cache.hpp"
#include "commands/utils/extract_zip/zip/codecs.hpp"

namespace ql::zip {
namespace {

// Large reads keep the per-call cost of the file and the codecs small against the bytes moved.
constexpr std::size_t kInputBufferSize = std::size_t{1} << 20;

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(RawSource source) : source_(source) {}
  Result<std::size_t> read(std::span<std::byte> out) override { return source_.read_into(out); }

 private:
  RawSource source_;
};

}  // namespace

Result<std::span<const std::byte>> RawSource::next() {
  if (remaining_ == 0) return std::span<const std::byte>{};
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kInputBufferSize));
  // Grows to the largest chunk needed so far; small entries never pay for a large buffer.
  if (buffer_->size() < want) buffer_->resize(want);
  auto n = file_->read_exact_at(offset_, std::span(*buffer_).first(want));
  if (!n) return std::unexpected(app_error_from_io(n.error()));
  offset_ += want;
  remaining_ -= want;
  return std::span<const std::byte>(*buffer_).first(want);
}

Result<std::size_t> RawSource::read_into(std::span<std::byte> out) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, out.size()));
  if (want == 0) return 0;
  auto n = file_->read_exact_at(offset_, out.first(want));
  if (!n) return std::unexpected(app_error_from_io(n.error()));
  offset_ += want;
  remaining_ -= want;
  return want;
}

CodecCache::CodecCache() : state_(std::make_unique<State>()) {}
CodecCache::~CodecCache() = default;

std::vector<std::byte>& CodecCache::input_buffer() { return state_->input; }

bool is_supported_method(std::uint16_t method) {
  switch (method) {
    case 0:
    case 8:
    case 9:
    case 12:
    case 14:
    case 93:
    case 95:
    case 98:
      return true;
    default:
      return false;
  }
}

std::uint64_t decoder_memory_need(const DecoderParams& params) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  const auto bounded = [&](std::uint64_t ceiling) { return std::min(params.uncompressed_size, ceiling); };
  switch (params.method) {
    case 0:
      return 0;
    case 8:
      return 64 * kKiB;  // window and tables
    case 9:
      return bounded(64 * kKiB) + 64 * kKiB;
    case 12:
      return 4 * kMiB;  // full-speed mode of 900k blocks
    case 14:
      return bounded(std::uint64_t{4} << 30) + 64 * kKiB;  // the dictionary never exceeds the entry
    case 93:
      return bounded(std::uint64_t{128} << 20) + 256 * kKiB;  // libzstd's largest default window
    case 95:
      // Several threads hold a block's input and output each; one thread only its dictionary.
      return std::max(bounded(kXzMemoryLimit), params.xz_threads > 1 ? params.xz_thread_memory : 0) + kMiB;
    case 98:
      // The decoder allocates the model its parameter word names, whatever the entry's size; without
      // one it fails before allocating.
      return (params.ppmd_parameters ? ppmd_model_size(*params.ppmd_parameters) : 0) + kMiB;
    default:
      return kMiB;
  }
}

Result<std::unique_ptr<Decoder>> make_decoder(const DecoderParams& params, RawSource source, CodecCache& cache) {
  switch (params.method) {
    case 0:
      return std::make_unique<StoredDecoder>(source);
    case 8:
      return make_deflate_decoder(source, cache);
    case 9:
      return make_deflate64_decoder(source, params.uncompressed_size);
    case 12:
      return make_bzip2_decoder(source);
    case 14:
      return make_lzma_decoder(source, params);
    case 93:
      return make_zstd_decoder(source, cache);
    case 95:
      return make_xz_decoder(source, params);
    case 98:
      return make_ppmd_decoder(source, params);
    default:
      return std::unexpected(app_error_from_io(std::string("Compression method not supported")));
  }
}

}  // namespace ql::zip

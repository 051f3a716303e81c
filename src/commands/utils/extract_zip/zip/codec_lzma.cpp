// Methods 14 (LZMA, with the ZIP's own 4-byte header and 5 property bytes) and 95 (XZ) through liblzma.
#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "commands/utils/extract_zip/zip/codecs.hpp"
#include "lib/try.hpp"

namespace ql::zip {
namespace {

const char* lzma_error_text(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "Cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
      return "Memory usage limit reached";
    case LZMA_FORMAT_ERROR:
      return "File format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "Unsupported options";
    case LZMA_DATA_ERROR:
      return "Compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "Unexpected end of input";
    default:
      return "Internal error (bug)";
  }
}

AppError lzma_failure(lzma_ret ret) { return app_error_from_io(std::string(lzma_error_text(ret))); }

class LzmaDecoder final : public Decoder {
 public:
  explicit LzmaDecoder(RawSource source) : source_(source) {}
  ~LzmaDecoder() override { lzma_end(&stream_); }

  Result<void> start_xz(const DecoderParams& params) {
    lzma_ret ret;
    if (params.xz_threads > 1) {
      // Streams written in one block (no sizes in the block headers) are decoded by this thread alone.
      lzma_mt mt{};
      mt.threads = params.xz_threads;
      mt.memlimit_threading = params.xz_thread_memory;
      // liblzma caps the threading limit at the stop limit: a stop below the grant would quietly hold
      // large-block streams to two or three threads. The grant is already charged to the budget.
      mt.memlimit_stop = std::max(kXzMemoryLimit, params.xz_thread_memory);
      ret = lzma_stream_decoder_mt(&stream_, &mt);
    } else {
      ret = lzma_stream_decoder(&stream_, kXzMemoryLimit, 0);
    }
    if (ret != LZMA_OK) return std::unexpected(lzma_failure(ret));
    return {};
  }

  Result<void> start_lzma(const DecoderParams& params) {
    // 2 bytes encoder version, 2 bytes property size (always 5), then the properties.
    std::array<std::uint8_t, 9> header{};
    std::size_t have = 0;
    while (have < header.size()) {
      if (!fill()) return std::unexpected(error_);
      if (stream_.avail_in == 0) return std::unexpected(app_error_from_io(std::string(kTruncatedStream)));
      const std::size_t take = std::min(header.size() - have, stream_.avail_in);
      std::memcpy(header.data() + have, stream_.next_in, take);
      have += take;
      stream_.next_in += take;
      stream_.avail_in -= take;
    }
    if (header[2] != 5 || header[3] != 0) return std::unexpected(lzma_failure(LZMA_OPTIONS_ERROR));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret ret = lzma_properties_decode(&filters[0], nullptr, header.data() + 4, 5);
    if (ret != LZMA_OK) return std::unexpected(lzma_failure(ret));
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // No match reaches further back than the entry's own output, so a larger dictionary is never used;
    // capping it keeps a crafted header from reserving gigabytes.
    options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        options->dict_size, std::max<std::uint64_t>(params.uncompressed_size, LZMA_DICT_SIZE_MIN)));
    // The size is known from the directory; an end marker (general-purpose bit 1) may also close it.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const std::uint64_t size = params.uncompressed_size;
    options->ext_size_low = static_cast<std::uint32_t>(size);
    options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
    ret = lzma_raw_decoder(&stream_, filters);
    std::free(options);
    if (ret != LZMA_OK) return std::unexpected(lzma_failure(ret));
    return {};
  }

  Result<std::size_t> read(std::span<std::byte> out) override {
    if (ended_ || out.empty()) return 0;
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream_.avail_out = out.size();
    while (stream_.avail_out > 0) {
      lzma_action action = LZMA_RUN;
      if (stream_.avail_in == 0) {
        if (!fill()) return std::unexpected(error_);
        if (stream_.avail_in == 0) action = LZMA_FINISH;
      }
      const lzma_ret ret = lzma_code(&stream_, action);
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
        break;
      }
      if (ret != LZMA_OK) {
        if (ret == LZMA_BUF_ERROR && stream_.avail_out < out.size()) break;
        return std::unexpected(lzma_failure(ret));
      }
    }
    return out.size() - stream_.avail_out;
  }

 private:
  // Loads the next chunk when the current one is used up; false on a read error (kept in error_).
  bool fill() {
    if (stream_.avail_in > 0) return true;
    auto chunk = source_.next();
    if (!chunk) {
      error_ = chunk.error();
      return false;
    }
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(chunk->data());
    stream_.avail_in = chunk->size();
    return true;
  }

  RawSource source_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  AppError error_;
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_lzma_decoder(RawSource source, const DecoderParams& params) {
  auto decoder = std::make_unique<LzmaDecoder>(source);
  QL_TRY(decoder->start_lzma(params));
  return decoder;
}

Result<std::unique_ptr<Decoder>> make_xz_decoder(RawSource source, const DecoderParams& params) {
  auto decoder = std::make_unique<LzmaDecoder>(source);
  QL_TRY(decoder->start_xz(params));
  return decoder;
}

}  // namespace ql::zip

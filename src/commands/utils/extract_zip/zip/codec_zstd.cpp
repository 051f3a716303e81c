// Method 93: Zstandard through libzstd's streaming API, one context reset per entry.
#include "commands/utils/extract_zip/zip/codec_cache.hpp"
#include "commands/utils/extract_zip/zip/codecs.hpp"
#include "lib/try.hpp"

namespace ql::zip {
namespace {

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder(RawSource source, ZSTD_DCtx* ctx) : source_(source), ctx_(ctx) {}

  Result<std::size_t> read(std::span<std::byte> out) override {
    if (ended_ || out.empty()) return 0;
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    while (output.pos < output.size) {
      // A new chunk is fetched only once the current input is fully consumed.
      if (input_.pos == input_.size) {
        auto chunk = QL_TRY(source_.next());
        if (chunk.empty()) {
          // A frame that finished exactly at the end of the data ends the stream.
          if (frame_done_) {
            ended_ = true;
            break;
          }
          // Bytes already produced are returned first; the next call, with nothing produced,
          // reports the truncation.
          if (output.pos > 0) break;
          return std::unexpected(app_error_from_io(std::string(kTruncatedStream)));
        }
        input_ = ZSTD_inBuffer{chunk.data(), chunk.size(), 0};
      }
      const std::size_t ret = ZSTD_decompressStream(ctx_, &output, &input_);
      if (ZSTD_isError(ret)) return std::unexpected(app_error_from_io(std::string(ZSTD_getErrorName(ret))));
      // A return of 0 means a frame is fully decoded and flushed, so input ending right after it
      // is a clean end, while input ending mid-frame counts as truncation.
      frame_done_ = ret == 0;
    }
    return output.pos;
  }

 private:
  RawSource source_;
  ZSTD_DCtx* ctx_;
  ZSTD_inBuffer input_{nullptr, 0, 0};
  bool frame_done_ = false;
  bool ended_ = false;
};

}  // namespace

// The context is created once and kept in the cache; each entry resets only the session, keeping
// any parameters set on it.
Result<std::unique_ptr<Decoder>> make_zstd_decoder(RawSource source, CodecCache& cache) {
  auto& state = cache.state();
  if (state.zstd == nullptr) {
    state.zstd = ZSTD_createDCtx();
    if (state.zstd == nullptr) return std::unexpected(app_error_from_io(std::string("Cannot allocate memory")));
  }
  const std::size_t ret = ZSTD_DCtx_reset(state.zstd, ZSTD_reset_session_only);
  if (ZSTD_isError(ret)) return std::unexpected(app_error_from_io(std::string(ZSTD_getErrorName(ret))));
  return std::make_unique<ZstdDecoder>(source, state.zstd);
}

}  // namespace ql::zip

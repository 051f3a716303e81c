// Method 8: raw deflate through zlib, one inflate state reused across entries.
#include <limits>

#include "commands/utils/extract_zip/codec_cache.hpp"
#include "commands/utils/extract_zip/codecs.hpp"

namespace ql::zip {
namespace {

class DeflateDecoder final : public Decoder {
 public:
  DeflateDecoder(RawSource source, z_stream& z) : source_(source), z_(z) {}

  Result<std::size_t> read(std::span<std::byte> out) override {
    if (ended_ || out.empty()) return 0;
    // avail_out is 32 bits wide.
    out = out.first(std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max()));
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(out.size());
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0) {
        auto chunk = source_.next();
        if (!chunk) return std::unexpected(chunk.error());
        if (chunk->empty()) {
          if (z_.avail_out < out.size()) break;  // hand over what we have; the next call fails
          return std::unexpected(app_error_from_io(std::string(kTruncatedStream)));
        }
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(chunk->data()));
        z_.avail_in = static_cast<uInt>(chunk->size());
      }
      const int ret = inflate(&z_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (ret == Z_OK || ret == Z_BUF_ERROR) continue;
      if (ret == Z_MEM_ERROR) return std::unexpected(app_error_from_io(std::string("Cannot allocate memory")));
      return std::unexpected(app_error_from_io(std::string(z_.msg ? z_.msg : "invalid deflate data")));
    }
    return out.size() - z_.avail_out;
  }

 private:
  RawSource source_;
  z_stream& z_;
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_deflate_decoder(RawSource source, CodecCache& cache) {
  auto& state = cache.state();
  if (!state.zlib_ready) {
    state.zlib = z_stream{};
    if (inflateInit2(&state.zlib, -MAX_WBITS) != Z_OK) {
      return std::unexpected(app_error_from_io(std::string("Cannot allocate memory")));
    }
    state.zlib_ready = true;
  } else if (inflateReset(&state.zlib) != Z_OK) {
    return std::unexpected(app_error_from_io(std::string("invalid deflate state")));
  }
  state.zlib.next_in = nullptr;
  state.zlib.avail_in = 0;
  return std::make_unique<DeflateDecoder>(source, state.zlib);
}

}  // namespace ql::zip

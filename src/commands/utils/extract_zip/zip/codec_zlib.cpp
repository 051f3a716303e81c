// Method 8: raw deflate through zlib, one inflate state reused across entries.
#include <limits>

#include "commands/utils/extract_zip/zip/codec_cache.hpp"
#include "commands/utils/extract_zip/zip/codecs.hpp"
#include "lib/try.hpp"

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
      if (z_.avail_in == 0 && !input_ended_) {
        auto chunk = QL_TRY(source_.next());
        if (chunk.empty()) {
          input_ended_ = true;
        } else {
          z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(chunk.data()));
          z_.avail_in = static_cast<uInt>(chunk.size());
        }
      }
      // With the input used up, inflate still runs: it may hold the rest of a match and the final
      // code in its bit buffer. Only a call that gets nowhere means the stream was cut short.
      const int ret = inflate(&z_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (ret == Z_BUF_ERROR && input_ended_) {
        if (z_.avail_out < out.size()) break;  // hand over what we have; the next call fails
        return std::unexpected(app_error_from_io(std::string(kTruncatedStream)));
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
  bool input_ended_ = false;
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

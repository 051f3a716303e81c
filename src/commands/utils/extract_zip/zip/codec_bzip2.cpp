// Method 12: bzip2 through libbz2.
#include <bzlib.h>

#include <limits>

#include "commands/utils/extract_zip/zip/codecs.hpp"
#include "lib/try.hpp"

namespace ql::zip {
namespace {

const char* bzip2_error_text(int code) {
  switch (code) {
    case BZ_DATA_ERROR:
      return "bzip2 data integrity error";
    case BZ_DATA_ERROR_MAGIC:
      return "bzip2 stream has a bad signature";
    case BZ_MEM_ERROR:
      return "Cannot allocate memory";
    default:
      return "bzip2 decoder error";
  }
}

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(RawSource source) : source_(source) {}
  ~Bzip2Decoder() override {
    // The stream is ended only after a successful init, as ready_ records.
    if (ready_) BZ2_bzDecompressEnd(&bz_);
  }

  Result<void> start() {
    // Verbosity 0, and small 0 selects libbz2's normal, faster mode rather than its low-memory
    // one.
    const int ret = BZ2_bzDecompressInit(&bz_, 0, 0);
    if (ret != BZ_OK) return std::unexpected(app_error_from_io(std::string(bzip2_error_text(ret))));
    ready_ = true;
    return {};
  }

  Result<std::size_t> read(std::span<std::byte> out) override {
    if (ended_ || out.empty()) return 0;
    // avail_out is an unsigned int, so larger buffers are clamped; the caller gets fewer bytes and
    // calls again.
    out = out.first(std::min<std::size_t>(out.size(), std::numeric_limits<unsigned>::max()));
    bz_.next_out = reinterpret_cast<char*>(out.data());
    bz_.avail_out = static_cast<unsigned>(out.size());
    while (bz_.avail_out > 0) {
      if (bz_.avail_in == 0) {
        auto chunk = QL_TRY(source_.next());
        if (chunk.empty()) {
          // If input runs out after some output, those bytes are returned; the next call then
          // starts with avail_out equal to the buffer size and reports the truncation.
          if (bz_.avail_out < out.size()) break;
          return std::unexpected(app_error_from_io(std::string(kTruncatedStream)));
        }
        bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(chunk.data()));
        bz_.avail_in = static_cast<unsigned>(chunk.size());
      }
      const int ret = BZ2_bzDecompress(&bz_);
      // After the end of the stream, ended_ makes every later read return 0.
      if (ret == BZ_STREAM_END) {
        ended_ = true;
        break;
      }
      if (ret != BZ_OK) return std::unexpected(app_error_from_io(std::string(bzip2_error_text(ret))));
    }
    return out.size() - bz_.avail_out;
  }

 private:
  RawSource source_;
  bz_stream bz_{};
  bool ready_ = false;
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_bzip2_decoder(RawSource source) {
  auto decoder = std::make_unique<Bzip2Decoder>(source);
  QL_TRY(decoder->start());
  return decoder;
}

}  // namespace ql::zip

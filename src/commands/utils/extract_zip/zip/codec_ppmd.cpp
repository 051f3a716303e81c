// Method 98: PPMd variant I through libarchive's decoder. libarchive decodes it only inside a ZIP
// entry, so the entry is handed over as a one-entry streamed archive: a local header written here,
// then the compressed bytes straight from the file, chunk by chunk.
#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstring>
#include <limits>

#include "commands/utils/extract_zip/zip/codecs.hpp"
#include "lib/try.hpp"

namespace ql::zip {
namespace {

// ZIP fields are little-endian, so the low byte is written first.
void put16(std::byte* p, std::uint16_t v) {
  p[0] = std::byte(v & 0xFF);
  p[1] = std::byte(v >> 8);
}
void put32(std::byte* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::byte((v >> (8 * i)) & 0xFF);
}
void put64(std::byte* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = std::byte((v >> (8 * i)) & 0xFF);
}

class PpmdDecoder final : public Decoder {
 public:
  PpmdDecoder(RawSource source, const DecoderParams& params) : source_(source) {
    // Local header: signature, version 6.3, no flags, method 98, no time, CRC 0 (checked by the
    // entry reader, not here), sizes, a one-byte name and, for large entries, a ZIP64 field.
    const bool zip64 = params.compressed_size >= 0xFFFFFFFFu || params.uncompressed_size >= 0xFFFFFFFFu;
    std::byte* p = header_.data();
    put32(p, 0x04034b50);
    put16(p + 4, 63);
    put16(p + 6, 0);
    put16(p + 8, 98);
    put32(p + 10, 0);
    put32(p + 14, 0);
    put32(p + 18, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(params.compressed_size));
    put32(p + 22, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(params.uncompressed_size));
    put16(p + 26, 1);
    // Extra length 20 is a 2-byte id, a 2-byte size and two 64-bit sizes.
    put16(p + 28, zip64 ? 20 : 0);
    p[30] = std::byte{'x'};
    // 30 fixed bytes plus the one-byte name; 51 with the ZIP64 field, within the 64-byte buffer.
    header_size_ = 31;
    if (zip64) {
      put16(p + 31, 0x0001);
      put16(p + 33, 16);
      // The ZIP64 field lists the uncompressed size before the compressed one.
      put64(p + 35, params.uncompressed_size);
      put64(p + 43, params.compressed_size);
      header_size_ += 20;
    }
  }

  ~PpmdDecoder() override {
    if (archive_ != nullptr) archive_read_free(archive_);
  }

  Result<void> start() {
    archive_ = archive_read_new();
    if (archive_ == nullptr) return std::unexpected(app_error_from_io(std::string("Cannot allocate memory")));
    // CRC checking is turned off because the written header carries CRC 0.
    if (archive_read_support_format_zip_streamable(archive_) != ARCHIVE_OK ||
        archive_read_set_format_option(archive_, "zip", "ignorecrc32", "1") != ARCHIVE_OK ||
        archive_read_open(archive_, this, nullptr, &PpmdDecoder::feed, nullptr) != ARCHIVE_OK) {
      return std::unexpected(failure());
    }
    archive_entry* entry = nullptr;
    // Reading the written header positions libarchive at the entry, so archive_read_data then
    // yields its decoded bytes.
    if (archive_read_next_header(archive_, &entry) != ARCHIVE_OK) return std::unexpected(failure());
    return {};
  }

  Result<std::size_t> read(std::span<std::byte> out) override {
    if (ended_ || out.empty()) return 0;
    // The request is clamped to int range; a shorter read simply returns fewer bytes.
    out = out.first(std::min<std::size_t>(out.size(), std::numeric_limits<int>::max()));
    const la_ssize_t n = archive_read_data(archive_, out.data(), out.size());
    if (n < 0) return std::unexpected(failure());
    // Zero from libarchive marks the end, and later calls return 0 without calling it again.
    if (n == 0) ended_ = true;
    return static_cast<std::size_t>(n);
  }

 private:
  // The first call hands over the written header and later calls hand over the source's chunks. A
  // read error is stored so that failure() reports it instead of libarchive's own text.
  static la_ssize_t feed(archive*, void* self_ptr, const void** buffer) {
    auto* self = static_cast<PpmdDecoder*>(self_ptr);
    if (!self->header_sent_) {
      self->header_sent_ = true;
      *buffer = self->header_.data();
      return static_cast<la_ssize_t>(self->header_size_);
    }
    auto chunk = self->source_.next();
    if (!chunk) {
      self->read_error_ = chunk.error();
      return -1;
    }
    *buffer = chunk->data();
    return static_cast<la_ssize_t>(chunk->size());
  }

  // A stored read error comes first, then libarchive's message, then a fixed text.
  AppError failure() const {
    if (read_error_) return *read_error_;
    const char* text = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
    return app_error_from_io(std::string(text != nullptr ? text : "PPMd decoder error"));
  }

  RawSource source_;
  std::array<std::byte, 64> header_{};
  std::size_t header_size_ = 0;
  bool header_sent_ = false;
  archive* archive_ = nullptr;
  std::optional<AppError> read_error_;
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_ppmd_decoder(RawSource source, const DecoderParams& params) {
  auto decoder = std::make_unique<PpmdDecoder>(source, params);
  QL_TRY(decoder->start());
  return decoder;
}

}  // namespace ql::zip

/*
 * Builds Zip archives byte by byte for the extraction tests, and hand-codes Deflate64 streams.
 * build_zip takes a list of entry specs and writes a local header plus payload into a body string
 * and a matching record into a central directory string. It then joins the two and adds the end
 * records. Each payload is either given in the spec or produced by compress_payload through zlib,
 * bzlib, liblzma or zstd. Overrides in the spec (checksum, sizes, signature, flags, Zip64 fields,
 * end-record options) let tests build damaged or unusual archives. Deflate64Writer collects bits
 * least significant first into a string until finish pads and returns it.
 */
#include "zip_writer.hpp"
#include "lib/decimal.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ql::test {
namespace {

// Zip fields are little-endian, so put32(out, 0x04034b50) appends the bytes 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::string deflate_raw(std::string_view data) {
  z_stream z{};
  // Negative window bits give raw deflate without the zlib header and trailer, which is what Zip
  // entries carry.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  // Sized with deflateBound, so the single Z_FINISH call below has room for the whole stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2(std::string_view data) {
  // Output room of the input size plus 1% plus 600 bytes; the call writes the real length back
  // into size.
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  // Block size 9, verbosity 0 and work factor 0, the library's default work factor.
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                               0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(size);
  return out;
}

// Encodes in 64 KiB output pieces until the end of the stream, then ends the stream; callers pass
// a freshly initialised encoder.
std::string run_lzma(lzma_stream& s, std::string_view data) {
  std::string out;
  std::array<std::uint8_t, 65536> buf{};
  s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  s.avail_in = data.size();
  for (;;) {
    s.next_out = buf.data();
    s.avail_out = buf.size();
    const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - s.avail_out);
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) throw std::runtime_error("lzma");
  }
  lzma_end(&s);
  return out;
}

std::string lzma_zip(std::string_view data) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  // The dictionary is set to 1 MiB after the preset; the property bytes encoded below carry this
  // value.
  options.dict_size = 1u << 20;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::array<std::uint8_t, 5> props{};
  if (lzma_properties_encode(&filters[0], props.data()) != LZMA_OK) throw std::runtime_error("lzma props");
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma");
  std::string out;
  out += static_cast<char>(5);  // encoder version 5.4
  out += static_cast<char>(4);
  // After the two version bytes come a 16-bit property length of 5 and the five property bytes,
  // then the raw LZMA1 stream.
  put16(out, 5);
  out.append(reinterpret_cast<const char*>(props.data()), props.size());
  return out + run_lzma(s, data);
}

std::string xz(std::string_view data) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&s, 6, LZMA_CHECK_CRC64) != LZMA_OK) throw std::runtime_error("xz");
  return run_lzma(s, data);
}

}  // namespace

// The multithreaded encoder cuts the data into block_size blocks, so 3 MiB at 256 KiB yields 12
// independently decodable blocks.
std::string xz_blocks(std::string_view data, std::uint64_t block_size, unsigned preset, unsigned threads) {
  lzma_mt mt{};
  mt.threads = threads;
  mt.block_size = block_size;
  mt.preset = preset;
  mt.check = LZMA_CHECK_CRC64;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&s, &mt) != LZMA_OK) throw std::runtime_error("xz mt");
  return run_lzma(s, data);
}

std::string zstd_frame(std::string_view data, bool checksum) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  if (ctx == nullptr) throw std::runtime_error("zstd");
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), data.data(), data.size());
  // The context is freed before the error check, so the throwing path does not keep it.
  ZSTD_freeCCtx(ctx);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

std::uint32_t crc32_of(std::string_view data) {
  // crc32_z seeded with 0 gives the standard CRC-32 that Zip headers store.
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size())));
}

std::string compress_payload(std::uint16_t method, std::string_view data) {
  switch (method) {
    case 0:
      return std::string(data);
    case 8:
      return deflate_raw(data);
    case 12:
      return bzip2(data);
    case 14:
      return lzma_zip(data);
    case 93:
      return zstd_frame(data, true);  // with a checksum, as the zstd tool writes frames by default
    case 95:
      return xz(data);
    default:
      // Other methods have no compressor here, so entries using them must supply their own
      // payload.
      throw std::invalid_argument("no compressor for method " + ql::decimal(method));
  }
}

std::string build_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options) {
  std::string body;
  std::string central;
  for (const auto& e : entries) {
    // A given payload bypasses compression entirely, letting tests pair arbitrary bytes with any
    // method.
    const std::string payload = e.payload ? *e.payload : compress_payload(e.method, e.data);
    // Flag 0x0002 is added only for method 14 payloads produced here, not for payloads supplied by
    // the test.
    const std::uint16_t flags = e.flags | (e.method == 14 && !e.payload ? 0x0002 : 0);
    // The checksum and uncompressed size default to those of data; overriding either gives a
    // header that disagrees with the contents.
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const std::uint64_t usize = e.uncompressed_size.value_or(e.data.size());
    // The offset of this entry's local header, stored in the central record or its Zip64 field.
    const std::uint64_t offset = body.size();
    std::string zip64_extra;
    if (e.zip64_fields) {
      // Zip64 extra field: tag 0x0001 and 24 bytes holding uncompressed size, compressed size and
      // header offset.
      put16(zip64_extra, 0x0001);
      put16(zip64_extra, 24);
      put64(zip64_extra, usize);
      put64(zip64_extra, payload.size());
      put64(zip64_extra, offset);
    }
    // With Zip64 fields every 32-bit size and offset is written as 0xFFFFFFFF, so readers must
    // take the values from the extra field.
    const auto small = [&](std::uint64_t v) { return e.zip64_fields ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); };

    // A bad local signature changes only the local header; the central record keeps its correct
    // signature.
    put32(body, e.bad_local_signature ? 0x04034b51 : 0x04034b50);
    put16(body, e.zip64_fields ? 45 : 20);
    put16(body, flags);
    put16(body, e.method);
    put32(body, 0);  // time and date
    put32(body, crc);
    put32(body, small(payload.size()));
    put32(body, small(usize));
    put16(body, static_cast<std::uint32_t>(e.name.size()));
    put16(body, static_cast<std::uint32_t>(zip64_extra.size()));
    body += e.name;
    body += zip64_extra;
    body += payload;

    // central_extra is appended only in the central directory, so local and central extra fields
    // can differ.
    const std::string extra = zip64_extra + e.central_extra;
    put32(central, 0x02014b50);
    put16(central, 0x031E);  // made by Unix
    put16(central, e.zip64_fields ? 45 : 20);
    put16(central, flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, small(payload.size()));
    put32(central, small(usize));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, static_cast<std::uint32_t>(extra.size()));
    put16(central, 0);  // comment
    put16(central, e.disk_start);
    put16(central, 0);
    put32(central, e.external_attributes);
    put32(central, small(offset));
    central += e.name;
    central += extra;
  }
  std::string out = body;
  const std::uint64_t cd_offset = out.size();
  out += central;
  const std::uint64_t count = entries.size();
  // disk_entries may be overridden to disagree with the real count of entries.
  const std::uint16_t disk_entries = options.disk_entries.value_or(static_cast<std::uint16_t>(count));
  if (options.zip64_end) {
    const std::uint64_t record_at = out.size();
    put32(out, 0x06064b50);
    // 44 is the size of the Zip64 end record counted after this size field.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, options.disk_number);
    put32(out, options.cd_disk);
    put64(out, disk_entries);
    put64(out, count);
    put64(out, central.size());
    put64(out, cd_offset);
    // Zip64 end locator: disk 0, the record's offset and the given total disk count.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_at);
    put32(out, options.zip64_total_disks);
  }
  put32(out, 0x06054b50);
  // With Zip64 end records the classic fields are all saturated, sending readers to the Zip64
  // record.
  put16(out, options.zip64_end ? 0xFFFF : options.disk_number);
  put16(out, options.zip64_end ? 0xFFFF : options.cd_disk);
  put16(out, options.zip64_end ? 0xFFFF : disk_entries);
  put16(out, options.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
  put32(out, options.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
  put32(out, options.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_offset));
  put16(out, static_cast<std::uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Deflate64Writer::bits(std::uint32_t value, int count) {
  // Bits go in least significant first; value must fit in count bits, and count_ is below 8 again
  // after whole bytes are flushed.
  buffer_ |= static_cast<std::uint64_t>(value) << count_;
  count_ += count;
  while (count_ >= 8) {
    out_ += static_cast<char>(buffer_ & 0xFF);
    buffer_ >>= 8;
    count_ -= 8;
  }
}

void Deflate64Writer::huffman(std::uint32_t code, int length) {
  std::uint32_t reversed = 0;
  // Huffman codes are packed most significant bit first, so the code is reversed before bits
  // writes it low bit first.
  for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
  bits(reversed, length);
}

void Deflate64Writer::literal_length_symbol(int symbol) {
  // Fixed deflate code lengths: 8 bits for 0–143 and 280–287, 9 bits for 144–255, 7 bits for
  // 256–279.
  if (symbol < 144) {
    huffman(0x30 + symbol, 8);
  } else if (symbol < 256) {
    huffman(0x190 + (symbol - 144), 9);
  } else if (symbol < 280) {
    huffman(symbol - 256, 7);
  } else {
    huffman(0xC0 + (symbol - 280), 8);
  }
}

void Deflate64Writer::open_fixed_block(bool final) {
  bits(final ? 1 : 0, 1);
  // Block type 1, fixed Huffman codes, after the final-block bit.
  bits(1, 2);
  in_block_ = true;
}

void Deflate64Writer::literal(std::uint8_t byte) {
  if (!in_block_) open_fixed_block(false);
  literal_length_symbol(byte);
}

void Deflate64Writer::match(std::uint32_t length, std::uint32_t distance) {
  static constexpr std::array<std::uint32_t, 28> kBase{3,  4,  5,  6,  7,  8,  9,  10, 11, 13,  15,  17,  19,  23,
                                                       27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
  static constexpr std::array<int, 28> kExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                              2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  static constexpr std::array<std::uint32_t, 32> kDist{
      1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
      257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
  if (!in_block_) open_fixed_block(false);
  // Lengths above 258 use symbol 285 with 16 extra bits holding length - 3.
  if (length > 258) {
    literal_length_symbol(285);
    bits(length - 3, 16);
  } else {
    int code = 27;
    while (kBase[code] > length) --code;
    literal_length_symbol(257 + code);
    bits(length - kBase[code], kExtra[code]);
  }
  int dcode = 31;
  while (kDist[dcode] > distance) --dcode;
  huffman(static_cast<std::uint32_t>(dcode), 5);
  bits(distance - kDist[dcode], dcode < 4 ? 0 : dcode / 2 - 1);
}

void Deflate64Writer::stored(std::string_view bytes) {
  // An open fixed block is closed with the end-of-block symbol before the stored block starts.
  if (in_block_) {
    literal_length_symbol(256);
    in_block_ = false;
  }
  bits(0, 1);
  bits(0, 2);
  // Stored-block lengths start on a byte boundary, so the partial byte is padded with zero bits.
  if (count_ > 0) bits(0, 8 - count_);
  // The length and its ones' complement take 16 bits each, so one stored block holds at most 65535
  // bytes.
  bits(static_cast<std::uint32_t>(bytes.size()), 16);
  bits(static_cast<std::uint32_t>(bytes.size()) ^ 0xFFFF, 16);
  out_ += bytes;
}

std::string Deflate64Writer::finish() {
  // An empty final fixed block ends the stream, because stored blocks here are never marked final.
  if (in_block_) literal_length_symbol(256);
  open_fixed_block(true);
  literal_length_symbol(256);
  // The last byte is padded with zero bits; out_ is moved out, so the writer is left without its
  // output.
  if (count_ > 0) bits(0, 8 - count_);
  return std::move(out_);
}

}  // namespace ql::test

/*
 * Inflates a deflate64 stream pulled chunk by chunk from a ChunkSource into one window that keeps
 * up to 64 KiB of already served output in front of each new run. read serves the bytes between
 * read_pos_ and write_pos_. Once they are drained, fill_window slides the history down and drives
 * the header, stored and Huffman states until the run is full or the final block ends. Bits come
 * least significant first from a 64-bit buffer, and Huffman codes resolve through flat tables
 * indexed by their bit-reversed form.
 */
#include "commands/utils/extract_zip/zip/deflate64.hpp"

#include <algorithm>
#include <cstring>

#include "commands/utils/extract_zip/zip/codecs.hpp"
#include "lib/try.hpp"

namespace ql::zip {
namespace {

// The farthest a distance reaches is code 31's base 49153 plus up to 16383 from its 14 extra bits,
// which gives 65536; this much history must stay in the window.
constexpr std::size_t kHistory = std::size_t{1} << 16;
// Each run's size is the size hint clamped between these two: a 10 KiB entry still gets 64 KiB,
// and a 100 MiB entry gets 1 MiB.
constexpr std::size_t kMinChunk = std::size_t{1} << 16;
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;
// This is slack behind the run. A match starts only while write_pos_ is below the limit, so the
// longest one (3 plus 65535 from code 285's extra bits) can end up to this far past it.
constexpr std::size_t kMaxMatch = 65538;

// Index 28 (code 285) has base 3 with 16 extra bits here, not the fixed length 258 of plain
// deflate.
constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistBase{1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                  49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra{0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                  7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

AppError corrupt(const char* text) { return app_error_from_io(std::string(text)); }

class Deflate64Decoder final : public Decoder {
 public:
  // The inflater keeps a reference to source_. This works only because source_ is declared, and so
  // constructed, before inflater_.
  Deflate64Decoder(RawSource source, std::uint64_t size_hint) : source_(source), inflater_(source_, size_hint) {}
  Result<std::size_t> read(std::span<std::byte> out) override { return inflater_.read(out); }

 private:
  RawSource source_;
  Deflate64Inflater inflater_;
};

}  // namespace

// With a hint of 0, the run is 64 KiB and the window is 65536 + 65536 + 65538 bytes. It is left
// uninitialised because only positions already written are ever read back.
Deflate64Inflater::Deflate64Inflater(ChunkSource& source, std::uint64_t size_hint)
    : source_(source),
      chunk_(static_cast<std::size_t>(std::clamp<std::uint64_t>(size_hint, kMinChunk, kMaxChunk))),
      window_(std::make_unique_for_overwrite<std::uint8_t[]>(kHistory + chunk_ + kMaxMatch)) {}

// Decoding happens only once every delivered byte is gone, so a 0 from here means the final block
// is done and all of it was served.
Result<std::size_t> Deflate64Inflater::read(std::span<std::byte> out) {
  if (out.empty()) return 0;
  if (read_pos_ == write_pos_) {
    if (state_ == State::Done) return 0;
    QL_TRY(fill_window());
  }
  const std::size_t n = std::min(out.size(), write_pos_ - read_pos_);
  std::memcpy(out.data(), window_.get() + read_pos_, n);
  read_pos_ += n;
  return n;
}

Result<void> Deflate64Inflater::more_input() {
  auto chunk = QL_TRY(source_.next());
  if (chunk.empty()) input_ended_ = true;
  input_ = chunk;
  return {};
}

// Tops the bit buffer up from the current chunk; false when it could not reach 56 bits.
bool Deflate64Inflater::refill() {
  // Stopping above 56 bits means each new byte is shifted by at most 56, so its eight bits always
  // fit in the 64-bit buffer.
  while (bit_count_ <= 56 && !input_.empty()) {
    bit_buffer_ |= static_cast<std::uint64_t>(input_.front()) << bit_count_;
    bit_count_ += 8;
    input_ = input_.subspan(1);
  }
  return bit_count_ > 56;
}

Result<std::uint32_t> Deflate64Inflater::bits(int count) {
  while (bit_count_ < count) {
    if (input_.empty()) {
      if (input_ended_) return std::unexpected(corrupt(kTruncatedStream));
      QL_TRY(more_input());
      continue;
    }
    refill();
  }
  const auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << count) - 1));
  bit_buffer_ >>= count;
  bit_count_ -= count;
  return value;
}

Result<int> Deflate64Inflater::symbol(const Table& table, int table_bits) {
  // Load as many bits as there are (up to a full code); the stream may end on a short code.
  while (bit_count_ < table_bits && !input_ended_) {
    if (input_.empty()) {
      QL_TRY(more_input());
      continue;
    }
    refill();
  }
  // Peeking table_bits at once still works near the stream's end. The missing high bits read as
  // zero, and every index sharing a code's low bits holds that code. A short code therefore still
  // resolves, and only a code longer than the bits held counts as truncated.
  const std::uint16_t entry = table[bit_buffer_ & ((std::uint64_t{1} << table_bits) - 1)];
  const int length = entry & 0xF;
  if (length == 0) return std::unexpected(corrupt("invalid code"));
  if (length > bit_count_) return std::unexpected(corrupt(kTruncatedStream));
  bit_buffer_ >>= length;
  bit_count_ -= length;
  return entry >> 4;
}

// Builds a canonical Huffman lookup. Codes of one length are numbered consecutively in symbol
// order, shorter lengths first, and each is stored bit-reversed at every index whose low bits
// match it. Example: lengths 1, 2, 2 give codes 0, 10, 11; with two table bits, the first symbol
// fills indices 0 and 2, the second index 1, and the third index 3.
bool Deflate64Inflater::build_table(std::span<const std::uint8_t> lengths, int table_bits, Table& table) {
  std::array<int, 16> count{};
  for (const auto len : lengths) ++count[len];
  count[0] = 0;
  // Each length doubles the codes still free and subtracts those used. Three codes of length 1
  // drive this negative, while an incomplete set passes and leaves zero entries that symbol
  // rejects.
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return false;  // over-subscribed
  }
  std::array<std::uint32_t, 16> next{};
  std::uint32_t code = 0;
  for (int len = 1; len <= 15; ++len) {
    code = (code + static_cast<std::uint32_t>(count[len - 1])) << 1;
    next[len] = code;
  }
  const std::size_t size = std::size_t{1} << table_bits;
  table.assign(size, 0);
  for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
    const int len = lengths[sym];
    if (len == 0) continue;
    if (len > table_bits) return false;
    std::uint32_t c = next[len]++;
    // Deflate sends codes most significant bit first, but the buffer yields bits least significant
    // first.
    std::uint32_t reversed = 0;
    for (int i = 0; i < len; ++i) {
      reversed = (reversed << 1) | (c & 1);
      c >>= 1;
    }
    const auto entry = static_cast<std::uint16_t>((sym << 4) | static_cast<std::size_t>(len));
    for (std::size_t i = reversed; i < size; i += std::size_t{1} << len) table[i] = entry;
  }
  return true;
}

Result<void> Deflate64Inflater::start_block() {
  auto header = QL_TRY(bits(3));
  final_block_ = (header & 1) != 0;
  switch (header >> 1) {
    case 0: {
      // Stored: skip to a byte boundary, then LEN and its complement.
      const int drop = bit_count_ % 8;
      // Input is loaded in whole bytes, so the count modulo 8 is what remains of the partly read
      // byte. Example: 61 bits left after the header means 5 bits to drop.
      bit_buffer_ >>= drop;
      bit_count_ -= drop;
      auto len = QL_TRY(bits(16));
      auto nlen = QL_TRY(bits(16));
      if ((len ^ 0xFFFF) != nlen) return std::unexpected(corrupt("invalid stored block lengths"));
      stored_left_ = len;
      state_ = State::Stored;
      return {};
    }
    case 1: {
      // These lengths form complete codes, so the results are not checked. The tables are then
      // reused until a dynamic block overwrites them.
      if (!fixed_loaded_) {
        std::array<std::uint8_t, 288> lit{};
        std::fill(lit.begin(), lit.begin() + 144, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        std::fill(lit.begin() + 280, lit.end(), 8);
        std::array<std::uint8_t, 32> dist{};
        dist.fill(5);
        build_table(lit, kTableBits, litlen_);
        build_table(dist, kTableBits, dist_);
        fixed_loaded_ = true;
      }
      state_ = State::Huffman;
      return {};
    }
    case 2:
      fixed_loaded_ = false;
      QL_TRY(read_dynamic_tables());
      state_ = State::Huffman;
      return {};
    default:
      return std::unexpected(corrupt("invalid block type"));
  }
}

Result<void> Deflate64Inflater::read_dynamic_tables() {
  auto hlit = QL_TRY(bits(5));
  auto hdist = QL_TRY(bits(5));
  auto hclen = QL_TRY(bits(4));
  const std::size_t nlit = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
  if (nlit > 286) return std::unexpected(corrupt("too many length symbols"));

  std::array<std::uint8_t, 19> code_lengths{};
  for (std::size_t i = 0; i < ncode; ++i) {
    auto len = QL_TRY(bits(3));
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
  }
  Table code_table;
  if (!build_table(code_lengths, 7, code_table)) return std::unexpected(corrupt("invalid code lengths set"));

  std::array<std::uint8_t, 286 + 32> lengths{};
  for (std::size_t i = 0; i < nlit + ndist;) {
    auto sym = QL_TRY(symbol(code_table, 7));
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat = 0;
    // Code 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18 writes 11
    // to 138 zeros; for example, 18 with extra bits 127 gives 138.
    if (sym == 16) {
      if (i == 0) return std::unexpected(corrupt("invalid bit length repeat"));
      value = lengths[i - 1];
      auto extra = QL_TRY(bits(2));
      repeat = 3 + extra;
    } else if (sym == 17) {
      auto extra = QL_TRY(bits(3));
      repeat = 3 + extra;
    } else {
      auto extra = QL_TRY(bits(7));
      repeat = 11 + extra;
    }
    // A run may cross from the literal lengths into the distance lengths, but not past the last
    // distance length.
    if (i + repeat > nlit + ndist) return std::unexpected(corrupt("invalid bit length repeat"));
    std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), repeat, value);
    i += repeat;
  }
  if (lengths[256] == 0) return std::unexpected(corrupt("invalid code -- missing end-of-block"));
  if (!build_table(std::span(lengths).first(nlit), kTableBits, litlen_)) {
    return std::unexpected(corrupt("invalid literal/lengths set"));
  }
  if (!build_table(std::span(lengths).subspan(nlit, ndist), kTableBits, dist_)) {
    return std::unexpected(corrupt("invalid distances set"));
  }
  return {};
}

Result<bool> Deflate64Inflater::decode_symbols() {
  // Decoding stops at the limit even mid-block; state_ stays Huffman, and the next fill resumes at
  // the next symbol.
  const std::size_t limit = kHistory + chunk_;
  while (write_pos_ < limit) {
    auto sym = QL_TRY(symbol(litlen_, kTableBits));
    if (sym < 256) {
      window_[write_pos_++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    if (sym == 256) return true;
    const int code = sym - 257;
    if (code >= 29) return std::unexpected(corrupt("invalid literal/length code"));
    auto extra = QL_TRY(bits(kLengthExtra[code]));
    const std::size_t length = kLengthBase[code] + extra;
    auto dsym = QL_TRY(symbol(dist_, kTableBits));
    auto dextra = QL_TRY(bits(kDistExtra[dsym]));
    const std::size_t distance = kDistBase[dsym] + dextra;
    // After any slide the window holds kHistory bytes, at least the longest distance. So this
    // refuses only references to before the stream's start.
    if (distance > write_pos_) return std::unexpected(corrupt("invalid distance too far back"));
    std::uint8_t* dst = window_.get() + write_pos_;
    const std::uint8_t* src = dst - distance;
    // Overlapping matches go byte by byte so that fresh bytes are copied again. Distance 1 with
    // length 5 repeats the last byte five times, which memcpy does not guarantee.
    if (distance >= length) {
      std::memcpy(dst, src, length);
    } else {
      for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
    }
    write_pos_ += length;
  }
  return false;
}

Result<void> Deflate64Inflater::fill_window() {
  // Keep the last 64 KiB as history and start the next run of output behind it.
  if (write_pos_ > kHistory) {
    // Example: write_pos_ at 64 KiB + 1 MiB + 300 moves the 64 KiB ending there to the front. read
    // has drained every byte first, so nothing unread is lost.
    std::memmove(window_.get(), window_.get() + write_pos_ - kHistory, kHistory);
    write_pos_ = kHistory;
  }
  read_pos_ = write_pos_;
  const std::size_t limit = kHistory + chunk_;
  while (write_pos_ < limit && state_ != State::Done) {
    switch (state_) {
      case State::BlockHeader:
        QL_TRY(start_block());
        break;
      case State::Stored: {
        // Bits already buffered come first; the stored bytes sit on a byte boundary.
        while (stored_left_ > 0 && write_pos_ < limit) {
          // After alignment and LEN/NLEN, the buffered count is a multiple of 8. Bytes the bit
          // buffer already took from the input therefore go out before the input itself.
          if (bit_count_ >= 8) {
            window_[write_pos_++] = static_cast<std::uint8_t>(bit_buffer_ & 0xFF);
            bit_buffer_ >>= 8;
            bit_count_ -= 8;
            --stored_left_;
            continue;
          }
          if (input_.empty()) {
            if (input_ended_) return std::unexpected(corrupt(kTruncatedStream));
            QL_TRY(more_input());
            continue;
          }
          // The copy is bounded by the input at hand, the block's remainder and the run's room. If
          // the run fills first, stored_left_ carries the rest into the next fill.
          const std::size_t n = std::min({input_.size(), std::size_t{stored_left_}, limit - write_pos_});
          std::memcpy(window_.get() + write_pos_, input_.data(), n);
          input_ = input_.subspan(n);
          write_pos_ += n;
          stored_left_ -= static_cast<std::uint32_t>(n);
        }
        if (stored_left_ == 0) state_ = final_block_ ? State::Done : State::BlockHeader;
        break;
      }
      case State::Huffman: {
        auto ended = QL_TRY(decode_symbols());
        if (ended) state_ = final_block_ ? State::Done : State::BlockHeader;
        break;
      }
      case State::Done:
        break;
    }
  }
  return {};
}

Result<std::unique_ptr<Decoder>> make_deflate64_decoder(RawSource source, std::uint64_t size_hint) {
  // No error path exists here; a failed allocation throws from make_unique.
  return std::make_unique<Deflate64Decoder>(source, size_hint);
}

}  // namespace ql::zip

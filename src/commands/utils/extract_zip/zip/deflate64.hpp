#pragma once
// Inflater for deflate64 (ZIP method 9): deflate with a 64 KiB window, length code 285 carrying 16
// extra bits (lengths 3..65538) and the distance codes 30 and 31 (distances up to 65536).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "commands/utils/extract_zip/zip/decoder.hpp"

namespace ql::zip {

class Deflate64Inflater {
 public:
  // `size_hint` (the expected output size) keeps the window small for small streams.
  Deflate64Inflater(ChunkSource& source, std::uint64_t size_hint);

  // Fills the front of `out`; 0 once the final block has been decoded. Bytes after the final block
  // are left unread.
  Result<std::size_t> read(std::span<std::byte> out);

 private:
  static constexpr int kTableBits = 15;
  using Table = std::vector<std::uint16_t>;  // (symbol << 4) | code length, indexed by reversed code

  Result<void> fill_window();
  Result<void> start_block();
  Result<void> read_dynamic_tables();
  Result<bool> decode_symbols();  // true when the block's end code was read
  Result<std::uint32_t> bits(int count);
  Result<int> symbol(const Table& table, int table_bits);
  bool refill();
  Result<void> more_input();
  static bool build_table(std::span<const std::uint8_t> lengths, int table_bits, Table& table);

  enum class State { BlockHeader, Stored, Huffman, Done };

  ChunkSource& source_;
  std::span<const std::byte> input_;
  bool input_ended_ = false;
  std::uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;

  State state_ = State::BlockHeader;
  bool final_block_ = false;
  std::uint32_t stored_left_ = 0;
  Table litlen_;
  Table dist_;
  bool fixed_loaded_ = false;

  // Decoded bytes with up to 64 KiB of history in front of them.
  std::size_t chunk_;
  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t write_pos_ = 0;
  std::size_t read_pos_ = 0;
};

}  // namespace ql::zip

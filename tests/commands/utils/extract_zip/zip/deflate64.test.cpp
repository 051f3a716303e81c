#include "commands/utils/extract_zip/zip/deflate64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "commands/utils/extract_zip/zip/decoder.hpp"
#include "lib/try.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"

namespace ql::zip {
namespace {

// Hands the stream over in chunks of a fixed size, to cross every input boundary.
class MemorySource final : public ChunkSource {
 public:
  MemorySource(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  Result<std::span<const std::byte>> next() override {
    const std::size_t n = std::min(chunk_, data_.size() - pos_);
    auto out = std::as_bytes(std::span(data_.data() + pos_, n));
    pos_ += n;
    return out;
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

Result<std::string> inflate_all(const std::string& stream, std::size_t in_chunk, std::size_t out_chunk) {
  MemorySource source(stream, in_chunk);
  Deflate64Inflater inflater(source, out_chunk * 3);
  std::string out;
  std::vector<std::byte> buffer(out_chunk);
  for (;;) {
    const std::size_t n = QL_TRY(inflater.read(buffer));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
}

// Builds a stream and, alongside, the bytes it must decode to.
struct Script {
  test::Deflate64Writer writer;
  std::string expected;

  void literals(const std::string& bytes) {
    for (const char c : bytes) writer.literal(static_cast<std::uint8_t>(c));
    expected += bytes;
  }
  void match(std::uint32_t length, std::uint32_t distance) {
    writer.match(length, distance);
    for (std::uint32_t i = 0; i < length; ++i) expected += expected[expected.size() - distance];
  }
  void stored(const std::string& bytes) {
    writer.stored(bytes);
    expected += bytes;
  }
};

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

struct StreamCase {
  const char* label;
  std::function<void(Script&)> build;
};

TEST(Deflate64, DecodesTheCodesOnlyDeflate64HasAcrossChunkBoundaries) {
  const std::vector<StreamCase> cases = {
      {"length code 285 at its maximum",
       [](Script& s) {
         s.literals("a");
         s.match(65538, 1);
       }},
      {"length code 285 just above 258",
       [](Script& s) {
         s.literals("xyz");
         s.match(259, 3);
       }},
      {"standard length 258 is code 284",
       [](Script& s) {
         s.literals("q");
         s.match(258, 1);
       }},
      {"distance code 30",
       [](Script& s) {
         s.literals(random_bytes(40000, 1));
         s.match(500, 40000);
       }},
      {"distance code 31 up to 65536",
       [](Script& s) {
         s.literals(random_bytes(66000, 2));
         s.match(300, 60000);
         s.match(1000, 65536);
       }},
      {"output far beyond one window of history",
       [](Script& s) {
         s.literals(random_bytes(70000, 3));
         for (int i = 0; i < 40; ++i) s.match(65538, 65536 - static_cast<std::uint32_t>(i));
       }},
      {"stored blocks between fixed ones",
       [](Script& s) {
         s.literals("head");
         s.stored(random_bytes(65535, 4));
         s.match(1000, 65535);
         s.stored("");
         s.stored("tail");
       }},
      {"empty", [](Script&) {}},
  };
  for (const auto& c : cases) {
    Script script;
    c.build(script);
    const std::string stream = script.writer.finish();
    for (const auto& [in_chunk, out_chunk] :
         std::vector<std::pair<std::size_t, std::size_t>>{{1, 7}, {3, 65536}, {1 << 20, 1 << 20}}) {
      SCOPED_TRACE(testing::Message() << c.label << ", input chunk " << in_chunk << ", output chunk " << out_chunk);
      auto out = inflate_all(stream, in_chunk, out_chunk);
      ASSERT_TRUE(out) << out.error().message;
      ASSERT_EQ(out->size(), script.expected.size());
      EXPECT_TRUE(*out == script.expected);
    }
  }
}

TEST(Deflate64, CorruptStreamsFailWithTheirReason) {
  struct Case {
    const char* label;
    std::function<std::string()> stream;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"distance before the start",
       [] {
         test::Deflate64Writer w;
         w.literal('a');
         w.literal('b');
         w.match(3, 3);
         return w.finish();
       },
       "invalid distance too far back"},
      {"reserved block type", [] { return std::string("\x07", 1); }, "invalid block type"},
      {"stored length without its complement", [] { return std::string("\x01\x05\x00\x00\x00", 5); },
       "invalid stored block lengths"},
      {"stored block cut short",
       [] {
         return std::string(
             "\x01\x05\x00\xFA\xFF"
             "ab",
             7);
       },
       kTruncatedStream},
      {"stream without its final block",
       [] {
         test::Deflate64Writer w;
         w.literal('a');
         std::string s = w.finish();
         return s.substr(0, 1);
       },
       kTruncatedStream},
      {"nothing at all", [] { return std::string(); }, kTruncatedStream},
      {"more length symbols than exist",
       // Dynamic block with HLIT = 30 (287 codes).
       [] { return std::string("\xF5\x00", 2) + std::string(20, '\0'); }, "too many length symbols"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = inflate_all(c.stream(), 2, 64);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ErrorKind::Io);
    EXPECT_EQ(out.error().message, c.message);
  }
}

}  // namespace
}  // namespace ql::zip

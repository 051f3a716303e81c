// Writing behind the decoder: every byte in order, and the failure that comes first in the stream
// whichever thread meets its own first.
#include "commands/utils/extract_zip/zip/write_behind.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/utils/extract_zip/zip/extract_archive.hpp"
#include "fixtures.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

// A source of `chunks` chunks of up to 1000 bytes (chunk i is i % 1000 + 1 bytes of i), failing on
// chunk `fail_at` when given.
struct Source {
  // Chunk indices below this count produce data; from it on, fill returns 0 to end the stream.
  std::size_t chunks;
  std::optional<std::size_t> fail_at;
  // Atomic so fill calls from any thread each take a distinct index, even while the copy runs on
  // another thread.
  std::atomic<std::size_t> next = 0;

  Result<std::size_t> fill(std::span<std::byte> out) {
    const std::size_t i = next++;
    // Checked before the end test, so a fail_at at or past chunks still fails when that index is
    // reached.
    if (fail_at && i == *fail_at) return std::unexpected(app_error_from_io(std::string("fill failed")));
    if (i >= chunks) return 0;
    // Capped at the buffer size: with 512-byte buffers, chunk 700 gives 512 bytes of value 700 &
    // 0xFF = 188, not 701.
    const std::size_t n = std::min<std::size_t>(i % 1000 + 1, out.size());
    std::memset(out.data(), static_cast<int>(i & 0xFF), n);
    return n;
  }
};

// Mirrors Source::fill chunk by chunk, including the cap at buffer_size, giving the bytes an
// error-free copy must drain.
std::string expected_bytes(std::size_t chunks, std::size_t buffer_size) {
  std::string out;
  for (std::size_t i = 0; i < chunks; ++i) out.append(std::min<std::size_t>(i % 1000 + 1, buffer_size), char(i & 0xFF));
  return out;
}

TEST(WriteBehind, EveryChunkArrivesInOrderAndTheFirstFailureInTheStreamWins) {
  struct Case {
    const char* label;
    std::size_t chunks;
    std::size_t buffers;
    std::optional<std::size_t> fill_fails_at;
    std::optional<std::size_t> drain_fails_at;
    const char* error;    // nullptr: succeeds
    std::size_t drained;  // chunks drained before the failure
  };
  const std::vector<Case> cases = {
      {"two buffers", 3000, 2, std::nullopt, std::nullopt, nullptr, 3000},
      {"four buffers", 3000, 4, std::nullopt, std::nullopt, nullptr, 3000},
      {"nothing to copy", 0, 4, std::nullopt, std::nullopt, nullptr, 0},
      {"a fill failure after everything before it is drained", 3000, 4, 1500, std::nullopt, "fill failed", 1500},
      {"a drain failure", 3000, 4, std::nullopt, 700, "drain failed", 700},
      // The filling may reach its own failure first; the drain's comes earlier in the stream.
      {"a drain failure before a fill failure", 3000, 4, 702, 700, "drain failed", 700},
      {"a drain failure on the last chunk", 10, 4, std::nullopt, 9, "drain failed", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case runs 20 times with fresh sources, so varied timing between filling and draining
    // must give the same outcome.
    for (int run = 0; run < 20; ++run) {
      Source source{c.chunks, c.fill_fails_at};
      std::string drained;
      std::size_t drains = 0;
      auto result = zip::copy_write_behind([&](std::span<std::byte> out) { return source.fill(out); },
                                           [&](std::span<const std::byte> bytes) -> Result<void> {
                                             // The drain fails before counting, so drains ends
                                             // equal to the failing chunk's index and that chunk
                                             // is never appended.
                                             if (c.drain_fails_at && drains == *c.drain_fails_at) {
                                               return std::unexpected(app_error_from_io(std::string("drain failed")));
                                             }
                                             ++drains;
                                             drained.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                                             return {};
                                           },
                                           512, c.buffers);
      if (c.error == nullptr) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_TRUE(drained == expected_bytes(c.chunks, 512));
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        // For a fill failure at 1500, chunks 0 to 1499 must all be drained before the error is
        // returned.
        EXPECT_EQ(drains, c.drained);
        EXPECT_TRUE(drained == expected_bytes(c.drained, 512));
        // The filling stops once the drain failed: it is never more than the buffers ahead.
        if (c.drain_fails_at) {
          // With a drain failure at 700 and 4 buffers, at most 705 fill calls may have been made.
          EXPECT_LE(source.next.load(), *c.drain_fails_at + c.buffers + 1);
        }
      }
    }
  }
}

TEST(WriteBehind, LargeEntriesAreWrittenBehindTheirDecodingWithTheirChecksumStillChecked) {
  test::TempDir tmp;
  // At 9 MiB the entry is large enough for the write-behind path, and a second tiny entry keeps
  // the second worker busy.
  const std::string data = test::sample_bytes(9 << 20, 21);
  struct Case {
    const char* label;
    std::uint16_t method;
    std::optional<std::uint32_t> crc;
    const char* error;  // nullptr: extracts
  };
  const std::vector<Case> cases = {
      {"stored", 0, std::nullopt, nullptr},
      {"zstd", 93, std::nullopt, nullptr},
      {"deflate, a patched checksum", 8, 0x12345678u, "Invalid checksum"},
      {"stored, a patched checksum", 0, 0x12345678u, "Invalid checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::ZipEntrySpec entry{.name = "big/asset.bin", .data = data, .method = c.method};
    entry.crc = c.crc;
    test::write_file(tmp.path() / "a.zip", test::build_zip({entry, {.name = "small", .data = "s", .method = 8}}));
    const auto dest = tmp.path() / "out";
    fs::remove_all(dest);
    fs::create_directories(dest);
    testing::internal::CaptureStderr();
    auto result = extract_archive(tmp.path() / "a.zip", dest, "1", {.workers = 2});
    // Stderr is captured only to keep the failure log out of the test output; its text is not
    // checked here.
    testing::internal::GetCapturedStderr();
    if (c.error == nullptr) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_TRUE(test::read_file(dest / "big" / "asset.bin") == data);
      EXPECT_EQ(test::read_file(dest / "meta.txt"), "1");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), app_error(ErrorKind::Io, c.error));
      // A checksum mismatch found while writing behind fails the whole extraction, leaving
      // meta.txt at "0.0.0".
      EXPECT_EQ(test::read_file(dest / "meta.txt"), "0.0.0");
    }
  }
}

}  // namespace
}  // namespace ql

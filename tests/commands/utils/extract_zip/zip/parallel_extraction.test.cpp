// Extraction by several workers: the same files as one worker, the outcome rules whatever the timing,
// and XZ entries of several blocks decoded on several threads.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/utils/extract_zip/zip/archive_file.hpp"
#include "commands/utils/extract_zip/zip/extract_archive.hpp"
#include "commands/utils/extract_zip/zip/zip_archive.hpp"
#include "fixtures.hpp"
#include "lib/decimal.hpp"
#include "platform/thread_count.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::ZipEntrySpec;

// Every regular file under `root` with its bytes and whether its owner may run it.
std::map<std::string, std::pair<std::string, bool>> snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::string, bool>> out;
  for (const auto& rel : test::list_tree(root)) {
    // list_tree marks folders with a trailing slash; only files are recorded, so an empty folder
    // never shows up in the snapshot.
    if (rel.ends_with('/')) continue;
    // Only the owner's execute bit is compared, which is enough to tell whether run.sh kept its
    // 0755 mode.
    const bool exec = (fs::status(root / rel).permissions() & fs::perms::owner_exec) != fs::perms::none;
    out[rel] = {test::read_file(root / rel), exec};
  }
  return out;
}

std::string filler(int i) {
  std::string out;
  for (int k = 0; k < i * 9; ++k) out += "line " + decimal(k * i) + (k % 5 == 0 ? "\n" : " ");
  return out;
}

// Small files in every method, folders listed after their files, programs and skipped names.
std::vector<ZipEntrySpec> mixed_entries() {
  // Cycled by i % 6, so each of the six methods compress_payload knows is used for 20 of the 120
  // files.
  static constexpr std::array<std::uint16_t, 6> kMethods{0, 8, 12, 14, 93, 95};
  std::vector<ZipEntrySpec> out;
  for (int i = 0; i < 120; ++i) {
    // Spreads the files over the 7 × 3 folder paths built from i % 7 and i % 3.
    const std::string dir = "d" + decimal(i % 7) + "/s" + decimal(i % 3) + "/";
    out.push_back({.name = dir + "f" + decimal(i),
                   .data = i % 20 == 0 ? test::sample_bytes(2000, i) : filler(i),
                   .method = kMethods[i % 6]});
    // For i = 0, 40 and 80 the folder entry comes right after a file already placed inside it.
    if (i % 40 == 0) out.push_back({.name = dir});
    // For i = 7, 57 and 107 a name that climbs out of the destination is added; these are the
    // skipped names whose log lines the test compares.
    if (i % 50 == 7) out.push_back({.name = "../escape" + decimal(i), .data = "x", .method = 0});
  }
  out.push_back({.name = "bin/game.exe", .data = "MZ", .method = 8});
  // The high 16 bits of the external attributes hold the Unix mode, here a regular file with mode
  // 0755.
  out.push_back({.name = "run.sh", .data = "#!/bin/sh\n", .method = 0, .external_attributes = 0100755u << 16});
  return out;
}

class ParallelExtraction : public testing::Test {
 protected:
  fs::path archive() const { return tmp.path() / "game.zip"; }
  // Each extraction starts in an empty folder, so files left by the previous run cannot make the
  // comparison pass.
  fs::path fresh_dest(const std::string& name) const {
    const auto dest = tmp.path() / name;
    fs::remove_all(dest);
    fs::create_directories(dest);
    return dest;
  }
  test::TempDir tmp;
};

// One-worker extraction is the reference; every multi-worker variant must produce the same tree,
// contents, execute bits and log length.
TEST_F(ParallelExtraction, OneWorkerAndManyWriteTheSameFiles) {
  struct Case {
    const char* label;
    std::vector<ZipEntrySpec> entries;
  };
  const std::vector<Case> archives = {
      {"mixed methods and folders", mixed_entries()},
      // Writing the same path twice, or a file where a folder is needed, depends on the order.
      {"the same name twice",
       // The first is slow to write, so that without the order the second would land under it.
       {{.name = "a/x", .data = test::sample_bytes(1 << 20, 9), .method = 12},
        {.name = "b", .data = "b", .method = 0},
        {.name = "a/x", .data = "second", .method = 0}}},
  };
  struct Limits {
    const char* label;
    ExtractLimits limits;
  };
  const std::vector<Limits> variants = {
      {"eight workers", {.workers = 8}},
      {"eight workers on a budget smaller than any entry", {.workers = 8, .memory = 1}},
      {"three workers", {.workers = 3}},
  };
  for (const auto& a : archives) {
    SCOPED_TRACE(a.label);
    test::write_file(archive(), test::build_zip(a.entries));
    const auto serial = fresh_dest("serial");
    testing::internal::CaptureStderr();
    // With a single worker the extraction is serial, and its output becomes the expected result
    // for this archive.
    ASSERT_TRUE(extract_archive(archive(), serial, "1.0.0", {.workers = 1}));
    const std::string serial_log = testing::internal::GetCapturedStderr();
    const auto expected = snapshot(serial);
    for (const auto& v : variants) {
      SCOPED_TRACE(v.label);
      const auto dest = fresh_dest("parallel");
      testing::internal::CaptureStderr();
      auto result = extract_archive(archive(), dest, "1.0.0", v.limits);
      const std::string log = testing::internal::GetCapturedStderr();
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(test::list_tree(dest), test::list_tree(serial));
      EXPECT_EQ(snapshot(dest), expected);
      // Only the log length is compared, so a different ordering of the same skipped-name lines
      // still passes.
      EXPECT_EQ(log.size(), serial_log.size()) << "the same skipped names, logged once each";
    }
  }
  // "parallel" holds the last variant's output for the same-name archive, where the later a/x
  // entry must win over the slow first one.
  EXPECT_EQ(test::read_file(tmp.path() / "parallel" / "a" / "x"), "second");
}

TEST_F(ParallelExtraction, TheFirstFailingEntryInDirectoryOrderIsReportedWhateverTheTiming) {
  const auto many = [](std::size_t count) {
    std::vector<ZipEntrySpec> out;
    for (std::size_t i = 0; i < count; ++i) {
      out.push_back({.name = "e" + decimal(i),
                     .data = "entry " + decimal(i),
                     .method = i % 2 == 0 ? std::uint16_t{8} : std::uint16_t{0}});
    }
    return out;
  };
  struct Case {
    const char* label;
    std::vector<ZipEntrySpec> entries;
    std::string message;
    std::string failed_entry;
    // With opened_up_to equal to 71, e71 and everything after it must be absent; 160 makes the
    // check loop run zero times.
    std::size_t opened_up_to;  // entries from here on are never written (the size: no such rule)
  };
  std::vector<Case> cases;
  {
    // The first failure is slow to show (a large entry whose checksum is only known at its end), the
    // later ones fail at once.
    auto entries = many(160);
    // A 600000-byte stored entry with a wrong checksum fails only after all its data is read,
    // while e90 and e130 fail at once.
    entries[40] = {.name = "e40", .data = test::sample_bytes(600000, 3), .method = 0, .crc = 7};
    // The deflate payload is replaced by four 0xFF bytes, so decoding it fails instead of
    // producing "corrupt".
    entries[90] = {.name = "e90", .data = "corrupt", .method = 8, .payload = "\xff\xff\xff\xff"};
    // Flag bit 0 marks the entry as encrypted, which opening rejects with the password error seen
    // in the last case.
    entries[130] = {.name = "e130", .data = "locked", .flags = 0x0001};
    cases.push_back({"a slow checksum failure before quick ones", std::move(entries), "Invalid checksum", "e40", 160});
  }
  {
    // The first failure shows at once, a later one handed out meanwhile only after it.
    auto entries = many(160);
    // The entry declares 9 bytes but carries the 5 bytes of "short", so the read runs out early.
    entries[20] = {.name = "e20", .data = "short", .method = 0, .uncompressed_size = 9};
    entries[21] = {.name = "e21", .data = test::sample_bytes(600000, 5), .method = 0, .crc = 7};
    cases.push_back({"a quick failure before a slow one", std::move(entries),
                     "Entry data is shorter than its declared size", "e20", 160});
  }
  {
    auto entries = many(160);
    entries[10] = {.name = "e10", .data = test::sample_bytes(600000, 4), .method = 8, .crc = 7};
    entries[70] = {.name = "e70", .data = "locked", .flags = 0x0001};
    cases.push_back(
        {"an entry that cannot be opened after a slow one", std::move(entries), "Invalid checksum", "e10", 71});
  }
  {
    auto entries = many(160);
    // With no earlier failure, the opening error of e70 is reported, carrying the archive-error
    // prefix in its message.
    entries[70] = {.name = "e70", .data = "locked", .flags = 0x0001};
    cases.push_back({"an entry that cannot be opened", std::move(entries),
                     "Invalid archive: unsupported Zip archive: Password required to decrypt file", "e70", 71});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_file(archive(), test::build_zip(c.entries));
    // 50 runs with 8 workers give the workers many different interleavings, and every run must
    // report the same entry.
    for (int run = 0; run < 50; ++run) {
      SCOPED_TRACE(run);
      const auto dest = fresh_dest("out");
      testing::internal::CaptureStderr();
      auto result = extract_archive(archive(), dest, "1.0.0", {.workers = 8});
      const std::string log = testing::internal::GetCapturedStderr();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), app_error(ErrorKind::Io, c.message));
      // Exactly one failure line is logged, naming the first failing entry in directory order.
      EXPECT_EQ(log, "[extract] Failed on entry " + c.failed_entry + ": " + c.message + "\n");
      // On failure meta.txt holds "0.0.0" instead of the version string passed to extract_archive.
      EXPECT_EQ(test::read_file(dest / "meta.txt"), "0.0.0");
      for (std::size_t i = c.opened_up_to; i < c.entries.size(); ++i) {
        ASSERT_FALSE(fs::exists(dest / c.entries[i].name)) << c.entries[i].name;
      }
    }
  }
}

using platform::thread_count;

TEST(ThreadedXz, AnEntryOfSeveralBlocksDecodesOnThreadsWithinItsMemory) {
  const std::string data = test::sample_bytes(3 << 20, 11);
  // 3 MiB cut into 256 KiB blocks gives 12 xz blocks, which a threaded decoder can share out.
  constexpr std::uint64_t kBlock = 256 << 10;
  struct Case {
    const char* label;
    std::uint64_t memory;
    std::optional<std::uint32_t> crc;
    bool threads_expected;
    const char* error;  // nullptr: decodes
  };
  const std::vector<Case> cases = {
      {"room for threads", std::uint64_t{256} << 20, std::nullopt, true, nullptr},
      {"room for one thread only", 1, std::nullopt, false, nullptr},
      {"a patched checksum", std::uint64_t{256} << 20, 0x12345678u, true, "Invalid checksum"},
  };
  test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZipEntrySpec entry{.name = "big.bin", .data = data, .method = 95, .payload = test::xz_blocks(data, kBlock)};
    entry.crc = c.crc;
    test::write_file(tmp.path() / "x.zip", test::build_zip({entry}));
    auto zip = zip::ZipArchive::open(*zip::ArchiveFile::open(tmp.path() / "x.zip"));
    ASSERT_TRUE(zip);
    auto reader = zip->open_entry(0);
    ASSERT_TRUE(reader);
    // A memory budget of 1 byte leaves room for no decoding threads, so that case must read
    // correctly on the calling thread alone.
    reader->allow_threads(4, c.memory);
    // Thread counts are sampled between reads, and the peak is compared with this baseline to tell
    // whether decoding threads were started.
    const std::size_t before = thread_count();
    std::vector<std::byte> buffer(64 << 10);
    std::string out;
    std::size_t during = 0;
    Result<std::size_t> n;
    // The loop ends on an error or a zero-length read; n keeps whichever ended it so the checks
    // below can inspect it.
    while ((n = reader->read(buffer)) && *n > 0) {
      during = std::max(during, thread_count());
      out.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    if (c.error != nullptr) {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().message, c.error);
    } else {
      ASSERT_TRUE(n) << n.error().message;
      EXPECT_TRUE(out == data);
    }
    // The patched-checksum case still expects threads, because the mismatch only shows after the
    // blocks are decoded.
    EXPECT_EQ(during > before, c.threads_expected) << before << " threads before, " << during << " while decoding";
  }

  // Through the extraction, which hands such entries the threads.
  ZipEntrySpec entry{.name = "big.bin", .data = data, .method = 95, .payload = test::xz_blocks(data, kBlock)};
  test::write_file(tmp.path() / "x.zip", test::build_zip({entry, {.name = "small", .data = "s", .method = 95}}));
  fs::create_directories(tmp.path() / "out");
  // big.bin at 3 MiB is above the 1 MiB xz_threaded_from value; the one-byte "small" entry is
  // below it.
  auto result = extract_archive(tmp.path() / "x.zip", tmp.path() / "out", "1",
                                {.workers = 2, .xz_threads = 4, .xz_threaded_from = 1 << 20});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(test::read_file(tmp.path() / "out" / "big.bin") == data);
  EXPECT_EQ(test::read_file(tmp.path() / "out" / "small"), "s");
}

}  // namespace
}  // namespace ql

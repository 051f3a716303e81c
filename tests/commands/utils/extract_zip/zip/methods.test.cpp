// Every method the reader decodes, from our own writer and from 7zz, and one corrupt stream per codec.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "commands/utils/extract_zip/zip/archive_file.hpp"
#include "commands/utils/extract_zip/zip/extract_archive.hpp"
#include "commands/utils/extract_zip/zip/zip_archive.hpp"
#include "fixtures.hpp"
#include "lib/decimal.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::map<std::string, std::string>& sample_files() {
  static const auto* files = new std::map<std::string, std::string>{
      {"empty.txt", ""},
      {"dir/sub/data.bin", test::sample_bytes(150000, 7)},
      {"top.txt", "launcher test\n"},
  };
  return *files;
}

// `zstd_checksum` false writes Zstandard frames without their checksum, as libzstd does by default.
std::vector<test::ZipEntrySpec> writer_entries(std::uint16_t method, bool zstd_checksum) {
  std::vector<test::ZipEntrySpec> out;
  for (const auto& [name, data] : sample_files()) {
    out.push_back({.name = name, .data = data, .method = method});
    if (method == 93 && !zstd_checksum) out.back().payload = test::zstd_frame(data, false);
  }
  return out;
}

// Writes the sample files and packs them with 7zz using `method` (a -mm= value).
fs::path seven_zip_archive(const TempDir& dir, const std::string& method) {
  const auto src = dir / "src";
  for (const auto& [name, data] : sample_files()) {
    fs::create_directories((src / name).parent_path());
    test::write_file(src / name, data);
  }
  const auto archive = dir / "archive.zip";
  test::run_tool("7zz", {"a", "-tzip", "-mmt=1", "-mm=" + method, archive.string(), "empty.txt", "dir", "top.txt"},
                 src);
  return archive;
}

// The method the archive's large sample file is stored with (7zz stores tiny files uncompressed).
std::uint16_t method_of_data(const fs::path& archive) {
  auto file = zip::ArchiveFile::open(archive);
  EXPECT_TRUE(file);
  auto zip = zip::ZipArchive::open(std::move(*file));
  EXPECT_TRUE(zip) << zip.error().describe();
  for (std::size_t i = 0; zip && i < zip->size(); ++i) {
    if (zip->entry(i).name == "dir/sub/data.bin") return zip->entry(i).method;
  }
  ADD_FAILURE() << "no dir/sub/data.bin in " << archive;
  return 0xFFFF;
}

void expect_sample_files_in(const fs::path& dest) {
  for (const auto& [name, data] : sample_files()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::is_regular_file(dest / name));
    const std::string got = test::read_file(dest / name);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
  }
  EXPECT_EQ(test::read_file(dest / "meta.txt"), "1.0.0");
}

struct MethodCase {
  const char* label;
  std::uint16_t method;
  const char* seven_zip;  // nullptr: our writer with the library's encoder
  bool zstd_checksum = true;
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.label; }

fs::path method_archive(const TempDir& dir, const MethodCase& c) {
  if (c.seven_zip != nullptr) return seven_zip_archive(dir, c.seven_zip);
  const auto archive = dir / "archive.zip";
  test::write_file(archive, test::build_zip(writer_entries(c.method, c.zstd_checksum)));
  return archive;
}

// An entry's plain bytes, read through spans of `chunk` bytes.
Result<std::string> read_entry(zip::ZipArchive& zip, std::size_t index, std::size_t chunk) {
  auto reader = zip.open_entry(index);
  if (!reader) return std::unexpected(app_error_from_io(reader.error().describe()));
  std::vector<std::byte> buffer(chunk);
  std::string out;
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return std::unexpected(app_error_from_io(n.error().message + " after " + ql::decimal(out.size())));
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

class MethodRoundTrip : public testing::TestWithParam<MethodCase> {};

TEST_P(MethodRoundTrip, ExtractsTheSameBytes) {
  const auto& c = GetParam();
  TempDir dir;
  const fs::path archive = method_archive(dir, c);
  ASSERT_EQ(method_of_data(archive), c.method);
  const auto dest = dir / "dest";
  fs::create_directory(dest);
  auto result = extract_archive(archive, dest, "1.0.0");
  ASSERT_TRUE(result) << result.error().message;
  expect_sample_files_in(dest);
}

// A codec can take the last of its input while output is still due (the rest of a long match, a
// decoded block held inside the codec). Small reads put that moment inside a read: the rest must
// still come out, not a truncation error.
TEST_P(MethodRoundTrip, ReadsOfAnySizeGiveTheSameBytes) {
  const auto& c = GetParam();
  TempDir dir;
  const fs::path archive = method_archive(dir, c);
  auto file = zip::ArchiveFile::open(archive);
  ASSERT_TRUE(file);
  auto zip = zip::ZipArchive::open(std::move(*file));
  ASSERT_TRUE(zip) << zip.error().describe();
  std::size_t files = 0;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    const auto& name = zip->entry(i).name;
    if (name.ends_with('/')) continue;  // 7zz adds folder entries
    ++files;
    ASSERT_TRUE(sample_files().contains(name)) << name;
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4093}}) {
      SCOPED_TRACE(testing::Message() << name << ", reads of " << chunk);
      auto got = read_entry(*zip, i, chunk);
      ASSERT_TRUE(got) << got.error().message;
      ASSERT_EQ(got->size(), sample_files().at(name).size());
      EXPECT_TRUE(*got == sample_files().at(name));
    }
  }
  EXPECT_EQ(files, sample_files().size());
}

TEST(Methods, StreamsEndingInALongRunDecodeThroughSmallReads) {
  // zlib can take the last input byte (the end-of-block code shares it with the last distance) while
  // most of the final match is still to be copied; whether it does depends on where the bits fall,
  // so a range of run lengths covers both layouts. The other codecs get a few of the same streams.
  const std::string text = test::sample_bytes(700, 21).substr(0, 700);
  std::vector<test::ZipEntrySpec> entries;
  for (std::size_t run = 1000; run < 1100; ++run) {
    // The varying head moves the final symbols to every bit position.
    const std::string data = text.substr(0, 600 + run % 97) + std::string(run, '\0');
    for (const std::uint16_t method : {8, 12, 14, 93, 95}) {
      if (method != 8 && run >= 1003) continue;
      entries.push_back({.name = ql::decimal(method) + "/" + ql::decimal(run), .data = data, .method = method});
    }
  }
  TempDir dir;
  test::write_file(dir / "a.zip", test::build_zip(entries));
  auto zip = zip::ZipArchive::open(*zip::ArchiveFile::open(dir / "a.zip"));
  ASSERT_TRUE(zip) << zip.error().describe();
  for (std::size_t i = 0; i < zip->size(); ++i) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}}) {
      SCOPED_TRACE(testing::Message() << entries[i].name << ", reads of " << chunk);
      auto got = read_entry(*zip, i, chunk);
      EXPECT_TRUE(got && *got == entries[i].data) << (got ? "different bytes" : got.error().message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, MethodRoundTrip,
    testing::Values(MethodCase{"stored", 0, nullptr}, MethodCase{"deflate", 8, nullptr},
                    MethodCase{"deflate_7zz", 8, "Deflate"}, MethodCase{"deflate64_7zz", 9, "Deflate64"},
                    MethodCase{"bzip2", 12, nullptr}, MethodCase{"bzip2_7zz", 12, "BZip2"},
                    MethodCase{"lzma_end_marker", 14, nullptr}, MethodCase{"lzma_7zz_end_marker", 14, "LZMA"},
                    MethodCase{"lzma_7zz_sized", 14, "LZMA:eos=off"}, MethodCase{"zstd", 93, nullptr},
                    MethodCase{"zstd_without_checksum", 93, nullptr, false}, MethodCase{"xz", 95, nullptr},
                    MethodCase{"xz_7zz", 95, "XZ"}, MethodCase{"ppmd_7zz", 98, "PPMd"}),
    [](const auto& info) { return std::string(info.param.label); });

// Extracts a one-entry archive and returns the failure.
AppError extract_failure(const std::vector<test::ZipEntrySpec>& entries) {
  TempDir dir;
  test::write_file(dir / "a.zip", test::build_zip(entries));
  fs::create_directory(dir / "dest");
  auto result = extract_archive(dir / "a.zip", dir / "dest", "1.0.0");
  EXPECT_FALSE(result);
  EXPECT_EQ(test::read_file(dir / "dest" / "meta.txt"), "0.0.0");
  return result ? AppError{} : result.error();
}

TEST(Methods, APatchedCrcIsAnInvalidChecksumForEveryMethod) {
  const std::string data = test::sample_bytes(5000, 3);
  for (const std::uint16_t method : {0, 8, 12, 14, 93, 95}) {
    SCOPED_TRACE(method);
    const auto error =
        extract_failure({{.name = "f.bin", .data = data, .method = method, .crc = test::crc32_of(data) ^ 1}});
    EXPECT_EQ(error.kind, ErrorKind::Io);
    EXPECT_EQ(error.message, "Invalid checksum");
  }
}

TEST(Methods, APatchedCrcFromAnotherEncoderIsAnInvalidChecksum) {
  // Deflate64 and PPMd come from 7zz; flip the CRC in both headers.
  for (const char* method : {"Deflate64", "PPMd"}) {
    SCOPED_TRACE(method);
    TempDir dir;
    const auto src = dir / "src";
    fs::create_directories(src);
    test::write_file(src / "x", test::sample_bytes(3000, 5));
    test::run_tool("7zz", {"a", "-tzip", std::string("-mm=") + method, (dir / "a.zip").string(), "x"}, src);
    std::string bytes = test::read_file(dir / "a.zip");
    for (const std::string& sig : {std::string("PK\x03\x04"), std::string("PK\x01\x02")}) {
      const auto at = bytes.find(sig);
      ASSERT_NE(at, std::string::npos);
      bytes[at + (sig[2] == '\x03' ? 14 : 16)] ^= 1;
    }
    test::write_file(dir / "a.zip", bytes);
    fs::create_directory(dir / "dest");
    auto result = extract_archive(dir / "a.zip", dir / "dest", "1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Invalid checksum");
  }
}

// Offset of the first block header of a Zstandard frame.
std::size_t zstd_block_offset(const std::string& frame) {
  const auto fhd = static_cast<std::uint8_t>(frame[4]);
  const bool single_segment = (fhd & 0x20) != 0;
  const std::size_t dict_sizes[] = {0, 1, 2, 4};
  const std::size_t fcs_sizes[] = {single_segment ? 1u : 0u, 2, 4, 8};
  return 5 + (single_segment ? 0 : 1) + dict_sizes[fhd & 3] + fcs_sizes[fhd >> 6];
}

TEST(Methods, ACorruptPayloadGivesTheDecodersText) {
  const std::string data = test::sample_bytes(5000, 9);
  struct Case {
    std::uint16_t method;
    std::function<void(std::string&)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {8, [](std::string& p) { p[0] = '\x07'; }, "invalid block type"},
      {9, [](std::string& p) { p[0] = '\x07'; }, "invalid block type"},
      {12, [](std::string& p) { p[0] = 'X'; }, "bzip2 stream has a bad signature"},
      {12, [](std::string& p) { p[p.size() / 2] ^= 0x55; }, "bzip2 data integrity error"},
      {14, [](std::string& p) { p[9] = '\x7F'; }, "Compressed data is corrupt"},  // first range-coder byte
      {14, [](std::string& p) { p[4] = '\xFF'; }, "Unsupported options"},         // lc/lp/pb out of range
      {93, [](std::string& p) { p[zstd_block_offset(p)] |= 0x06; }, "Data corruption detected"},
      {93, [](std::string& p) { p[0] = 'X'; }, "Unknown frame descriptor"},
      {93, [](std::string& p) { p.back() ^= 1; }, "Restored data doesn't match checksum"},
      {95, [](std::string& p) { p[0] = 'X'; }, "File format not recognized"},
      {95, [](std::string& p) { p[p.size() / 2] ^= 0x55; }, "Compressed data is corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << ": " << c.message);
    std::string payload;
    if (c.method == 9) {
      payload = "\x01\x00\x00\xFF\xFF";  // overwritten by the damage
    } else {
      payload = test::compress_payload(c.method, data);
    }
    c.damage(payload);
    const auto error = extract_failure({{.name = "f.bin", .data = data, .method = c.method, .payload = payload}});
    EXPECT_EQ(error.kind, ErrorKind::Io);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(Methods, ACorruptPpmdStreamGivesLibarchivesText) {
  TempDir dir;
  const auto src = dir / "src";
  fs::create_directories(src);
  test::write_file(src / "x", test::sample_bytes(20000, 11));
  test::run_tool("7zz", {"a", "-tzip", "-mm=PPMd", (dir / "a.zip").string(), "x"}, src);
  std::string bytes = test::read_file(dir / "a.zip");
  const auto local = bytes.find("PK\x03\x04");
  ASSERT_NE(local, std::string::npos);
  // The first two payload bytes hold order, memory and restore method; order 1 is out of range.
  const std::size_t data_at = local + 30 + 1;
  bytes[data_at] = static_cast<char>(bytes[data_at] & 0xF0);
  test::write_file(dir / "a.zip", bytes);
  fs::create_directory(dir / "dest");
  auto result = extract_archive(dir / "a.zip", dir / "dest", "1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Io);
  EXPECT_TRUE(result.error().message.starts_with("Invalid parameter set in PPMd8 stream (order=1"))
      << result.error().message;
}

TEST(Methods, OutputThatDisagreesWithTheDeclaredSizeIsCorrupt) {
  const std::string data = test::sample_bytes(3000, 4);
  for (const std::uint16_t method : {0, 8, 12, 93, 95}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(
        extract_failure({{.name = "f", .data = data, .method = method, .uncompressed_size = data.size() - 1}}).message,
        "Entry data is longer than its declared size");
    EXPECT_EQ(
        extract_failure({{.name = "f", .data = data, .method = method, .uncompressed_size = data.size() + 1}}).message,
        "Entry data is shorter than its declared size");
  }
}

TEST(Methods, ATruncatedStreamFailsInsteadOfEndingEarly) {
  const std::string data = test::sample_bytes(20000, 6);
  const std::map<std::uint16_t, std::string> expected = {{8, "Unexpected end of compressed data"},
                                                         {12, "Unexpected end of compressed data"},
                                                         {14, "Unexpected end of input"},
                                                         {93, "Unexpected end of compressed data"},
                                                         {95, "Unexpected end of input"}};
  for (const auto& [method, message] : expected) {
    SCOPED_TRACE(method);
    const std::string payload = test::compress_payload(method, data);
    const auto error = extract_failure(
        {{.name = "f", .data = data, .method = method, .payload = payload.substr(0, payload.size() / 2)}});
    EXPECT_EQ(error.message, message);
  }
}

}  // namespace
}  // namespace ql

// What the extraction may hold: the peak that follows the machine as the handle's gauge reads it, the
// decoders' share of it, and the charge of each PPMd entry, read from its own parameter word.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/utils/extract_zip/zip/archive_file.hpp"
#include "commands/utils/extract_zip/zip/decoder.hpp"
#include "commands/utils/extract_zip/zip/extract_archive.hpp"
#include "commands/utils/extract_zip/zip/zip_archive.hpp"
#include "fixtures.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"
#include "tests/support/fixed_memory.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(ExtractMemory, ThePeakIsAQuarterOfTheMachineWithinItsBounds) {
  struct Case {
    std::uint64_t physical;
    std::uint64_t peak;
  };
  const std::vector<Case> cases = {
      {0, 256 * kMiB},  // unknown
      {512 * kMiB, 256 * kMiB},
      {1 * kGiB, 256 * kMiB},  // the figure of old, whatever the machine
      {1 * kGiB + 4 * kMiB, 257 * kMiB},
      {2 * kGiB, 512 * kMiB},
      {3 * kGiB, 768 * kMiB},
      {4 * kGiB, 1 * kGiB},
      {24 * kGiB, 1 * kGiB},
      {std::uint64_t{1} << 50, 1 * kGiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.physical);
    EXPECT_EQ(extract_memory_budget(c.physical), c.peak);
  }
}

TEST(ExtractMemory, TheDecodersShareWhatTheBaselineTheWorkersAndTheSlackLeave) {
  struct Case {
    const char* label;
    std::uint64_t peak;
    std::uint64_t baseline;
    unsigned workers;
    std::uint64_t decoders;
  };
  // Each worker holds 3 MiB of buffers; the allocator's slack is 16 MiB.
  const std::vector<Case> cases = {
      {"a 1 GiB machine, a small program, 8 workers", 256 * kMiB, 8 * kMiB, 8, (256 - 8 - 24 - 16) * kMiB},
      {"a large machine, a large program", 1 * kGiB, 180 * kMiB, 8, (1024 - 180 - 24 - 16) * kMiB},
      {"one worker", 1 * kGiB, 0, 1, (1024 - 3 - 16) * kMiB},
      {"the program alone fills the peak", 256 * kMiB, 300 * kMiB, 8, 1},
      {"nothing left exactly", 256 * kMiB, 216 * kMiB, 8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decoder_memory_budget(c.peak, c.baseline, c.workers), c.decoders);
  }
}

// What the extraction gives its decoders: the limits' peak and baseline, each read from the gauge (the
// handle's) when the limits do not give it, and neither known without a gauge.
TEST(ExtractMemory, TheDecodersShareFollowsTheGaugeWhereTheLimitsSayNothing) {
  struct Case {
    const char* label;
    bool gauge;
    std::uint64_t physical;
    std::uint64_t resident;
    ExtractLimits limits;
    unsigned workers;
    std::uint64_t decoders;
  };
  const std::vector<Case> cases = {
      {"a 4 GiB machine, a small process", true, 4 * kGiB, 100 * kMiB, {}, 8, (1024 - 100 - 24 - 16) * kMiB},
      {"a 2 GiB machine, one worker", true, 2 * kGiB, 100 * kMiB, {}, 1, (512 - 100 - 3 - 16) * kMiB},
      {"a machine that does not say", true, 0, 100 * kMiB, {}, 1, (256 - 100 - 3 - 16) * kMiB},
      {"a process that holds the whole peak", true, 4 * kGiB, 2 * kGiB, {}, 8, 1},
      {"the peak given", true, 4 * kGiB, 100 * kMiB, {.memory = 512 * kMiB}, 1, (512 - 100 - 3 - 16) * kMiB},
      {"the baseline given", true, 4 * kGiB, 100 * kMiB, {.baseline = 0}, 1, (1024 - 3 - 16) * kMiB},
      {"no gauge", false, 0, 0, {}, 1, (256 - 3 - 16) * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto gauge = std::make_shared<test::FixedMemory>(c.physical, c.resident);
    ExtractLimits limits = c.limits;
    if (c.gauge) limits.gauge = gauge;
    EXPECT_EQ(extraction_decoder_memory(limits, c.workers), c.decoders);
    EXPECT_EQ(gauge->physical_asked(), c.gauge && c.limits.memory == 0 ? 1 : 0);
    EXPECT_EQ(gauge->resident_asked(), c.gauge && !c.limits.baseline ? 1 : 0);
  }
}

TEST(ExtractMemory, APpmdEntryIsChargedTheModelItsParameterWordNames) {
  struct Case {
    const char* label;
    std::optional<std::uint16_t> word;
    std::uint64_t size;
    std::uint64_t need;
  };
  // Bits 0-3: order less one, 4-11: model MiB less one, 12-15: restoration method; plus 1 MiB of
  // the decoder's own buffers.
  const std::vector<Case> cases = {
      {"1 MiB, a tiny entry", 0x0005, 100, 2 * kMiB},
      {"16 MiB, order 6, restore 0", 0x00F5, 100, 17 * kMiB},
      {"16 MiB, a large entry", 0x00F5, 300 * kMiB, 17 * kMiB},
      {"256 MiB, restore 2", 0x2FF7, 4096, 257 * kMiB},
      {"no word (a stream cut short)", std::nullopt, 1, 1 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    zip::DecoderParams params{.method = 98, .uncompressed_size = c.size};
    params.ppmd_parameters = c.word;
    EXPECT_EQ(zip::decoder_memory_need(params), c.need);
  }

  // From an archive: the word is read when the entry is opened.
  test::TempDir dir;
  const auto src = dir / "src";
  fs::create_directories(src);
  test::write_file(src / "small", test::sample_bytes(2000, 3));
  test::write_file(src / "large", test::sample_bytes(600000, 4));
  test::run_tool("7zz", {"a", "-tzip", "-mm=PPMd", "-mmem=24m", "-mo=5", (dir / "a.zip").string(), "small", "large"},
                 src);
  auto zip = zip::ZipArchive::open(*zip::ArchiveFile::open(dir / "a.zip"));
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->size(), 2u);
  for (std::size_t i = 0; i < zip->size(); ++i) {
    SCOPED_TRACE(zip->entry(i).name);
    auto reader = zip->open_entry(i);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->params().ppmd_parameters);
    EXPECT_EQ(*reader->params().ppmd_parameters & 0xF, 4) << "order 5";
    // The packer may shrink the model below the asked 24 MiB for inputs this small; whatever it wrote
    // in the word is what the entry is charged.
    const std::uint64_t model = ((*reader->params().ppmd_parameters >> 4 & 0xFF) + 1) * kMiB;
    EXPECT_LE(model, 24 * kMiB);
    EXPECT_EQ(zip::ppmd_model_size(*reader->params().ppmd_parameters), model);
    EXPECT_EQ(zip::decoder_memory_need(reader->params()), model + 1 * kMiB);
  }
}

}  // namespace
}  // namespace ql

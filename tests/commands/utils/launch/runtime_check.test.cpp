/*
 * Exercises check_vc_runtime against a temporary game folder and a fake Windows folder, writing a
 * synthetic executable and placing vcruntime140.dll where each case asks. Each case builds a
 * MapEnv with WINDIR and, optionally, the simulation variable, runs the check, and expects either
 * success or a MissingRuntime error with a fixed message and code and no status. The table shows
 * the rules: x64 games probe System32 only, x86 games probe SysWOW64 when it exists and System32
 * otherwise, and the game's own folder serves both. Files that are not readable PE images, or that
 * are for another machine, pass without a probe.
 */
#include "commands/utils/launch/runtime_check.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/path_text.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

// A file with the PE header pointer at 0x3C and, where it points, the signature and machine field.
std::string pe_file(std::uint16_t machine, std::uint32_t header = 0x80,
                    std::string signature = std::string("PE\0\0", 4)) {
  // Sized so the 4-byte signature and 2-byte machine field fit right after the header offset; with
  // the default 0x80 the file is 134 bytes.
  std::string bytes(header + 6, '\0');
  bytes[0] = 'M', bytes[1] = 'Z';
  // Writes the offset little-endian, so 0x80 becomes 0x80, 0, 0, 0 at offsets 0x3C to 0x3F.
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>((header >> (8 * i)) & 0xFF);
  bytes.replace(header, 4, signature);
  // Machine is little-endian too: 0x8664 is written as 0x64, then 0x86.
  bytes[header + 4] = static_cast<char>(machine & 0xFF);
  bytes[header + 5] = static_cast<char>(machine >> 8);
  return bytes;
}

// Where the fake library goes; FolderBesideGame makes a directory with the library's name instead
// of a file.
enum class Probe : std::uint8_t { None, BesideGame, System32, SysWow64, FolderBesideGame };

struct RuntimeCase {
  const char* name;
  std::string exe;
  Probe library;
  bool has_syswow64;
  // Value for the simulation variable; an empty optional leaves it unset, while an empty string
  // still sets it.
  std::optional<std::string> simulate;
  std::optional<std::string> message;  // nothing: the check passes
  // Expected error code, compared only when message is set.
  std::optional<std::string> code;
};
// Lets gtest print failing cases by their name rather than their bytes.
void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }

class CheckVcRuntime : public ::testing::TestWithParam<RuntimeCase> {};

TEST_P(CheckVcRuntime, FindsTheLibraryForTheGamesArchitecture) {
  const auto& c = GetParam();
  test::TempDir dir;
  const auto game = dir / "game";
  const auto windir = dir / "Windows";
  fs::create_directories(game);
  fs::create_directories(windir / "System32");
  // Without SysWOW64, an x86 game falls back to System32.
  if (c.has_syswow64) fs::create_directories(windir / "SysWOW64");
  // Binary mode keeps the header bytes exactly as built.
  std::ofstream(game / "game.exe", std::ios::binary) << c.exe;
  const auto put = [](const fs::path& folder) { std::ofstream(folder / "vcruntime140.dll") << "dll"; };
  switch (c.library) {
    case Probe::None:
      break;
    case Probe::BesideGame:
      put(game);
      break;
    case Probe::System32:
      put(windir / "System32");
      break;
    case Probe::SysWow64:
      put(windir / "SysWOW64");
      break;
    case Probe::FolderBesideGame:
      fs::create_directories(game / "vcruntime140.dll");
      break;
  }
  MapEnv env;
  env.set("WINDIR", windir.string());
  // Setting the variable, even to "", makes the check fail with the simulated message regardless
  // of the files on disk.
  if (c.simulate) env.set("QUILLOMARCH_SIMULATE_MISSING_VCRUNTIME", *c.simulate);

  const auto checked = check_vc_runtime(game / "game.exe", env);
  if (!c.message) {
    // gtest evaluates the streamed message only on failure, so error() is read only when there is
    // one.
    EXPECT_TRUE(checked.has_value()) << checked.error().message;
    return;
  }
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind, ErrorKind::MissingRuntime);
  EXPECT_EQ(checked.error().message, *c.message);
  EXPECT_EQ(checked.error().code, c.code);
  // A missing runtime carries no process status.
  EXPECT_FALSE(checked.error().status.has_value());
}

// Same text for every architecture; only the code tells x64 from x86.
const std::string kMissing = "VCRUNTIME140.dll is missing";
const std::string kSimulated = "VCRUNTIME140.dll is missing (simulated)";

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckVcRuntime,
    ::testing::Values(
        RuntimeCase{"x64_missing", pe_file(0x8664), Probe::None, true, {}, kMissing, "VCRUNTIME_MISSING_X64"},
        RuntimeCase{"x86_missing", pe_file(0x014C), Probe::None, true, {}, kMissing, "VCRUNTIME_MISSING_X86"},
        RuntimeCase{"x64_in_system32", pe_file(0x8664), Probe::System32, true, {}, {}, {}},
        RuntimeCase{
            "x64_never_probes_syswow64", pe_file(0x8664), Probe::SysWow64, true, {}, kMissing, "VCRUNTIME_MISSING_X64"},
        RuntimeCase{"x86_in_syswow64", pe_file(0x014C), Probe::SysWow64, true, {}, {}, {}},
        RuntimeCase{"x86_ignores_system32_when_syswow64_exists",
                    pe_file(0x014C),
                    Probe::System32,
                    true,
                    {},
                    kMissing,
                    "VCRUNTIME_MISSING_X86"},
        RuntimeCase{"x86_without_syswow64_uses_system32", pe_file(0x014C), Probe::System32, false, {}, {}, {}},
        RuntimeCase{"beside_the_game_serves_both", pe_file(0x014C), Probe::BesideGame, true, {}, {}, {}},
        RuntimeCase{"a_folder_of_that_name_does_not_count",
                    pe_file(0x8664),
                    Probe::FolderBesideGame,
                    true,
                    {},
                    kMissing,
                    "VCRUNTIME_MISSING_X64"},
        RuntimeCase{"arm_passes_without_probe", pe_file(0x01C4), Probe::None, true, {}, {}, {}},
        RuntimeCase{"short_file_passes", std::string(40, 'M'), Probe::None, true, {}, {}, {}},
        RuntimeCase{"pointer_past_the_end_passes", pe_file(0x8664).substr(0, 0x40), Probe::None, true, {}, {}, {}},
        RuntimeCase{"wrong_signature_passes", pe_file(0x8664, 0x80, "PE\1\0"), Probe::None, true, {}, {}, {}},
        RuntimeCase{"simulated_x64_any_case", pe_file(0x014C), Probe::BesideGame, true, "X64", kSimulated,
                    "VCRUNTIME_MISSING_X64"},
        RuntimeCase{"simulated_other_value", pe_file(0x8664), Probe::BesideGame, true, "yes", kSimulated,
                    "VCRUNTIME_MISSING_X86"},
        RuntimeCase{"simulated_empty_value", std::string("MZ"), Probe::None, true, "", kSimulated,
                    "VCRUNTIME_MISSING_X86"},
        RuntimeCase{"simulated_not_utf8_counts_as_unset", pe_file(0x8664), Probe::BesideGame, true, "x6\xFF", {}, {}}),
    ql::test::case_name);

// With WINDIR naming a folder that does not exist, no system folder holds the library, so only the
// game's folder can satisfy the check.
TEST(CheckVcRuntime, AMissingSystemRootFailsUnlessTheLibraryIsBesideTheGame) {
  test::TempDir dir;
  std::ofstream(dir / "game.exe", std::ios::binary) << pe_file(0x8664);
  MapEnv env;
  env.set("WINDIR", (dir / "no-such-windows").string());
  // The same executable is checked twice; only the library appearing beside it changes the result.
  EXPECT_FALSE(check_vc_runtime(dir / "game.exe", env).has_value());
  std::ofstream(dir / "vcruntime140.dll") << "dll";
  EXPECT_TRUE(check_vc_runtime(dir / "game.exe", env).has_value());
}

// WINDIR is UTF-8 text like every environment value: a system folder with a non-ASCII name is found.
TEST(CheckVcRuntime, ANonAsciiSystemRootIsTheFolderItsTextNames) {
  test::TempDir dir;
  // The folder name is built from UTF-8 bytes and given back through path_to_utf8, so the check
  // must turn WINDIR's text into this same path.
  const auto windir = dir.path() / path_from_utf8("Wind\xC3\xB6ws \xE3\x82\xB2");
  fs::create_directories(windir / "System32");
  std::ofstream(windir / "System32" / "vcruntime140.dll") << "dll";
  std::ofstream(dir / "game.exe", std::ios::binary) << pe_file(0x8664);
  MapEnv env;
  env.set("WINDIR", path_to_utf8(windir));
  const auto checked = check_vc_runtime(dir / "game.exe", env);
  EXPECT_TRUE(checked.has_value()) << checked.error().message;
}

// Outside Windows an unset WINDIR names no system folder: a relative "C:\Windows" in the working
// folder is never probed, and only the simulation and the game's own folder decide.
TEST(CheckVcRuntime, WithoutWindirOnlyTheSimulationAndTheGamesFolderCount) {
  test::TempDir dir;
  const auto game = dir / "game";
  fs::create_directories(game);
  std::ofstream(game / "game.exe", std::ios::binary) << pe_file(0x8664);
  MapEnv env;
  // With no WINDIR no system folder is probed at all, so even a missing library passes.
  EXPECT_TRUE(check_vc_runtime(game / "game.exe", env).has_value()) << "no library anywhere";
  std::ofstream(game / "vcruntime140.dll") << "dll";
  EXPECT_TRUE(check_vc_runtime(game / "game.exe", env).has_value()) << "library beside the game";
  // The simulation still applies without WINDIR and picks the x64 code from its value.
  env.set("QUILLOMARCH_SIMULATE_MISSING_VCRUNTIME", "x64");
  const auto simulated = check_vc_runtime(game / "game.exe", env);
  ASSERT_FALSE(simulated.has_value());
  EXPECT_EQ(simulated.error().code, "VCRUNTIME_MISSING_X64");
}

}  // namespace
}  // namespace ql

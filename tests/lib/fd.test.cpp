// The open mode's translation on this system's half (POSIX open flags, or CreateFileW's access and
// disposition): what each access and set of flags does to a missing file, a file and a folder, through
// real files. The same table holds on both systems.
#include "lib/fd.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

enum class Before : std::uint8_t { Nothing, File, Folder };

struct OpenCase {
  const char* label;
  OpenMode mode;
  Before before;
  std::optional<std::errc> refused;  // the open's failure; nothing: it opens
  const char* reads;                 // what a first read gives, for a mode that reads a file
  const char* after;                 // the file once "N" was written (by a mode that writes); null: none
};

constexpr OpenFlag kCreate = OpenFlag::Create;
constexpr OpenFlag kTruncate = OpenFlag::Truncate;
constexpr OpenFlag kExclusive = OpenFlag::Exclusive;
constexpr OpenFlag kAppend = OpenFlag::Append;
constexpr OpenFlag kDirectory = OpenFlag::Directory;
constexpr std::errc kMissing = std::errc::no_such_file_or_directory;
constexpr std::errc kInvalid = std::errc::invalid_argument;

// A file there holds "old".
const std::vector<OpenCase> kOpenCases = {
    {"read a file", {Access::Read}, Before::File, std::nullopt, "old", "old"},
    {"read a missing file", {Access::Read}, Before::Nothing, kMissing, nullptr, nullptr},
    {"read without blocking", {Access::Read, OpenFlag::NonBlocking}, Before::File, std::nullopt, "old", "old"},
    {"write over a file from its start", {Access::Write}, Before::File, std::nullopt, nullptr, "Nld"},
    {"write a missing file without create", {Access::Write}, Before::Nothing, kMissing, nullptr, nullptr},
    {"truncate a file", {Access::Write, kTruncate}, Before::File, std::nullopt, nullptr, "N"},
    {"truncate a missing file without create", {Access::Write, kTruncate}, Before::Nothing, kMissing, nullptr, nullptr},
    {"create a missing file", {Access::Write, kCreate}, Before::Nothing, std::nullopt, nullptr, "N"},
    {"create keeps a file's content", {Access::Write, kCreate}, Before::File, std::nullopt, nullptr, "Nld"},
    {"create and truncate a file", {Access::Write, kCreate | kTruncate}, Before::File, std::nullopt, nullptr, "N"},
    {"create and truncate a missing file",
     {Access::Write, kCreate | kTruncate},
     Before::Nothing,
     std::nullopt,
     nullptr,
     "N"},
    {"exclusive refuses a file",
     {Access::Write, kCreate | kExclusive},
     Before::File,
     std::errc::file_exists,
     nullptr,
     "old"},
    {"exclusive creates a missing file",
     {Access::Write, kCreate | kExclusive},
     Before::Nothing,
     std::nullopt,
     nullptr,
     "N"},
    {"append after a file's content", {Access::Write, kAppend}, Before::File, std::nullopt, nullptr, "oldN"},
    {"append creates nothing",
     {Access::Write, kAppend | OpenFlag::NonBlocking},
     Before::Nothing,
     kMissing,
     nullptr,
     nullptr},
    {"append with create makes a missing file",
     {Access::Write, kCreate | kAppend},
     Before::Nothing,
     std::nullopt,
     nullptr,
     "N"},
    {"read and write a file", {Access::ReadWrite}, Before::File, std::nullopt, "old", "oldN"},
    {"read and write a file made anew", {Access::ReadWrite, kCreate}, Before::Nothing, std::nullopt, "", "N"},
    {"open a folder", {Access::Read, kDirectory}, Before::Folder, std::nullopt, nullptr, nullptr},
    {"a file is no folder", {Access::Read, kDirectory}, Before::File, std::errc::not_a_directory, nullptr, "old"},
    {"a missing folder", {Access::Read, kDirectory}, Before::Nothing, kMissing, nullptr, nullptr},
    // What the flags rule out is refused before the file is touched.
    {"truncate without writing", {Access::Read, kTruncate}, Before::File, kInvalid, nullptr, "old"},
    {"append without writing", {Access::Read, kAppend}, Before::File, kInvalid, nullptr, "old"},
    {"exclusive without create", {Access::Write, kExclusive}, Before::Nothing, kInvalid, nullptr, nullptr},
    {"a folder for writing", {Access::Write, kDirectory}, Before::Folder, kInvalid, nullptr, nullptr},
    {"a folder created", {Access::Read, kDirectory | kCreate}, Before::Nothing, kInvalid, nullptr, nullptr},
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.label; }

class OpenModes : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenModes, DoWhatTheirAccessAndFlagsSay) {
  const OpenCase& c = GetParam();
  test::TempDir dir;
  const fs::path path = dir / "f";
  if (c.before == Before::File) {
    ASSERT_TRUE(write_all(*open_fd(path, {Access::Write, kCreate}), "old"));
  }
  if (c.before == Before::Folder) fs::create_directory(path);

  auto fd = open_fd(path, c.mode);
  if (c.refused) {
    ASSERT_FALSE(fd) << "opened";
    EXPECT_TRUE(fd.error() == *c.refused) << fd.error().message();
  } else {
    ASSERT_TRUE(fd) << fd.error().message();
    if (c.reads != nullptr) {
      std::array<std::byte, 16> buffer{};
      const auto n = read_some(*fd, buffer);
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), *n), c.reads);
    }
    // A mode without writing access refuses the write.
    EXPECT_EQ(write_all(*fd, "N").has_value(), c.mode.access != Access::Read);
    EXPECT_FALSE(fd->close());
  }

  switch (c.before) {
    case Before::Folder:
      EXPECT_TRUE(fs::is_directory(path));
      break;
    default:
      if (c.after != nullptr) {
        EXPECT_EQ(test::read_all(path), c.after);
      } else {
        EXPECT_FALSE(fs::exists(path)) << "made";
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenModes, ::testing::ValuesIn(kOpenCases), [](const auto& info) {
  std::string name;
  for (const char ch : std::string(info.param.label)) name += ch == ' ' || ch == '\'' ? '_' : ch;
  return name;
});

// The mode bits apply to the file an open makes, not to one it finds: without the owner's write bit a
// new file is read-only on both systems.
TEST(OpenModes, ModeBitsApplyOnlyWhenTheOpenCreates) {
  test::TempDir dir;
  const fs::path made = dir / "made";
  const fs::path found = dir / "found";
  ASSERT_TRUE(open_fd(found, {Access::Write, kCreate}, 0644));
  for (const auto& [path, writable] : {std::pair{made, false}, std::pair{found, true}}) {
    SCOPED_TRACE(path.filename().string());
    auto fd = open_fd(path, {Access::Read, kCreate}, 0444);
    ASSERT_TRUE(fd) << fd.error().message();
    const auto facts = file_facts(*fd);
    ASSERT_TRUE(facts);
    EXPECT_EQ((facts->mode_bits & 0200) != 0, writable) << std::oct << facts->mode_bits;
  }
  // The folder's removal takes a writable file on Windows.
  fs::permissions(made, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace ql

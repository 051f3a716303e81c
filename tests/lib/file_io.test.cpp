#include "lib/file_io.hpp"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/fake_app.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileIo, ReplaceWritesTheWholeFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto target = dir.path() / "f.json", temp = dir.path() / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "first"));
  ASSERT_TRUE(replace_file(target, temp, std::string("sec\0nd", 6)));
  EXPECT_EQ(read_all(target), std::string("sec\0nd", 6));
  EXPECT_FALSE(fs::exists(temp));
}

TEST(FileIo, FailedRenameKeepsTheOldFile) {
  test::TempDir dir;
  const auto target = dir.path() / "f.json", temp = dir.path() / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  const auto refuse = [](const fs::path&, const fs::path&) { return std::error_code(EXDEV, std::system_category()); };
  auto result = replace_file(target, temp, "new", refuse);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Io);
  EXPECT_EQ(result.error().message, os_error_text(std::error_code(EXDEV, std::system_category())));
  EXPECT_EQ(read_all(target), "old");
}

TEST(FileIo, UnwritableTemporaryKeepsTheOldFile) {
  test::TempDir dir;
  const auto target = dir.path() / "f.json", temp = dir.path() / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  fs::create_directory(temp);  // the temporary name is taken by a folder
  auto result = replace_file(target, temp, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, os_error_text(std::error_code(EISDIR, std::system_category())));
  EXPECT_EQ(read_all(target), "old");
}

TEST(FileIo, ReadTellsMissingFromUnreadable) {
  test::TempDir dir;
  auto missing = read_file_if_exists(dir.path() / "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto folder = read_file_if_exists(dir.path());  // a folder exists but cannot be read as a file
  EXPECT_FALSE(folder);
  ASSERT_TRUE(replace_file(dir.path() / "a", dir.path() / "a.tmp", "bytes"));
  auto present = read_file_if_exists(dir.path() / "a");
  ASSERT_TRUE(present && *present);
  EXPECT_EQ(**present, "bytes");
}

}  // namespace
}  // namespace ql

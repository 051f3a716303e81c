#include "lib/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_app.hpp"
#include "tests/support/file_text.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

using test::read_all;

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
  EXPECT_EQ(result.error().message,
            "Cannot replace " + target.string() + ": " + os_error_text(std::error_code(EXDEV, std::system_category())));
  EXPECT_EQ(read_all(target), "old");
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder at the temporary name is nothing to remove (it may hold anything), and must not stop every
// later write: the file goes through the next temporary name, and the folder stays as it was.
TEST(FileIo, AFolderAtTheTemporaryNameIsLeftAloneAndTheWriteGoesAround) {
  test::TempDir dir;
  const auto target = dir.path() / "f.json", temp = dir.path() / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  fs::create_directory(temp);
  std::ofstream(temp / "inside") << "left there";
  for (const char* bytes : {"new", "newer"}) {
    auto result = replace_file(target, temp, bytes);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_all(target), bytes);
  }
  EXPECT_EQ(read_all(temp / "inside"), "left there");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"f.json", "f.json.tmp"}));
}

// The names are few and fixed: a file a failed write left at one is taken again by the next write, and
// none piles up.
TEST(FileIo, AFileLeftAroundAFolderIsTakenAgain) {
  test::TempDir dir;
  const auto target = dir.path() / "f.json", temp = dir.path() / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  fs::create_directory(temp);
  const auto refuse = [](const fs::path&, const fs::path&) { return std::error_code(EXDEV, std::system_category()); };
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(replace_file(target, temp, "new", refuse));
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"f.json", "f.json.tmp", "f.json.tmp.2"}));
  ASSERT_TRUE(replace_file(target, temp, "new"));
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"f.json", "f.json.tmp"}));
}

// With a folder at every temporary name the write fails, naming the temporary file.
TEST(FileIo, FoldersAtEveryTemporaryNameFailTheWriteNamingIt) {
  test::TempDir dir;
  const auto target = dir.path() / "f.json", temp = dir.path() / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  for (int number = 1; number <= kTemporaryNames; ++number) fs::create_directory(temporary_name(temp, number));
  auto result = replace_file(target, temp, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Cannot write " + temp.string() + ": " + os_error_text(std::error_code(EISDIR, std::system_category())));
  EXPECT_EQ(read_all(target), "old");
}

// What cannot be written names the file it could not write.
TEST(FileIo, AnUnwritableTemporaryIsNamed) {
  test::TempDir dir;
  const auto target = dir.path() / "missing" / "f.json", temp = dir.path() / "missing" / "f.json.tmp";
  auto result = replace_file(target, temp, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Cannot write " + temp.string() + ": " + os_error_text(std::error_code(ENOENT, std::system_category())));
}

// What stands at the temporary name is never opened: a FIFO there cannot block the write, a link
// there cannot send it into another file, and a stale file's other names keep their bytes.
TEST(FileIo, TheTemporaryFileIsMadeFresh) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& players, const fs::path& temp)> make;
  };
  const std::vector<Case> cases = {
      {"fifo",
       [](const fs::path& players, const fs::path& temp) {
         ASSERT_EQ(::mkfifo(players.c_str(), 0644), 0);
         fs::create_hard_link(players, temp);
       }},
      {"link",
       [](const fs::path& players, const fs::path& temp) {
         std::ofstream(players) << "mine";
         fs::create_symlink(players, temp);
       }},
      {"dangling link", [](const fs::path& players, const fs::path& temp) { fs::create_symlink(players, temp); }},
      {"hard link",
       [](const fs::path& players, const fs::path& temp) {
         std::ofstream(players) << "mine";
         fs::create_hard_link(players, temp);
       }},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto target = dir.path() / "f.json", temp = dir.path() / "f.json.tmp", players = dir.path() / "players";
    c.make(players, temp);
    const bool fifo = fs::is_fifo(fs::symlink_status(players));
    const bool existed = fs::exists(fs::symlink_status(players));
    auto replaced = std::async(std::launch::async, [&] { return replace_file(target, temp, "new"); });
    const bool in_time = replaced.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(in_time) << c.name << ": blocked on what stood at the temporary name";
    if (!in_time && fifo) {
      const int reader = ::open(players.c_str(), O_RDONLY | O_NONBLOCK);  // lets the blocked open go on
      replaced.wait();
      if (reader >= 0) ::close(reader);
    }
    const auto result = replaced.get();
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    // Read only when regular: a FIFO moved into the target's place would block the read.
    const bool regular = fs::is_regular_file(fs::symlink_status(target));
    EXPECT_TRUE(regular) << c.name;
    if (regular) {
      EXPECT_EQ(read_all(target), "new") << c.name;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << c.name;
    if (fifo) {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(players))) << c.name;
    } else if (existed) {
      EXPECT_EQ(read_all(players), "mine") << c.name;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(players))) << c.name << ": nothing made where the link pointed";
    }
  }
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

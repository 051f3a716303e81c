#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "lib/env.hpp"
#include "lib/fd.hpp"
#include "lib/file_io.hpp"
#include "lib/folder_lock.hpp"
#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"
#include "platform/windows/core/os_error.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

using test::read_all;

TEST(WindowsFileReplace, ReplacesAnExistingFileWhole) {
  test::TempDir dir;
  const auto target = dir / "launcher_settings.json", temp = dir / "launcher_settings.json.tmp";
  { std::ofstream(target, std::ios::binary) << "old content that is longer than the new one"; }
  ASSERT_TRUE(replace_file(target, temp, std::string("new\r\n\0", 6)));
  EXPECT_EQ(read_all(target), std::string("new\r\n\0", 6));
  EXPECT_FALSE(fs::exists(temp));
}

TEST(WindowsFileReplace, ATargetLockedByAnotherProgramKeepsItsContent) {
  test::TempDir dir;
  const auto target = dir / "f.json", temp = dir / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  // Another program that opened the file without delete sharing: the move must fail, not half-write.
  const HANDLE other = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  auto result = replace_file(target, temp, "new");
  ::CloseHandle(other);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Io);
  EXPECT_NE(result.error().message.find("(os error "), std::string::npos) << result.error().message;
  EXPECT_EQ(read_all(target), "old");
}

// A reader that shares deletion (another launcher reading the settings, a scanner) does not stop the
// replace: new opens see the new bytes, the reader keeps the old ones, and nothing is left beside the
// file once the reader lets go.
TEST(WindowsFileReplace, ATargetHeldOpenWithDeleteSharingIsReplaced) {
  test::TempDir dir;
  const auto target = dir / "f.json", temp = dir / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  const HANDLE reader =
      ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  auto first = replace_file(target, temp, "new");
  auto second = replace_file(target, temp, "newer");
  char held[8] = {};
  DWORD got = 0;
  const bool read = ::ReadFile(reader, held, sizeof held, &got, nullptr);
  ::CloseHandle(reader);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(read_all(target), "newer");
  EXPECT_TRUE(read);
  EXPECT_EQ(std::string(held, got), "old");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"f.json"});
}

TEST(WindowsFileReplace, FailedRenameKeepsTheOldFile) {
  test::TempDir dir;
  const auto target = dir / "f.json", temp = dir / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  const auto refuse = [](const fs::path&, const fs::path&) {
    return platform::windows::win32_error(ERROR_NOT_SAME_DEVICE);
  };
  auto result = replace_file(target, temp, "new", refuse);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, os_error_text(platform::windows::win32_error(ERROR_NOT_SAME_DEVICE)));
  EXPECT_EQ(read_all(target), "old");
}

// A temporary file left behind that is a second name of a player's file (a hard link) is removed, not
// written through: the player's file keeps its bytes.
TEST(WindowsFileReplace, ALeftoverTemporaryIsNeverWrittenThrough) {
  test::TempDir dir;
  const auto target = dir / "f.json", temp = dir / "f.json.tmp", players = dir / "players.txt";
  { std::ofstream(players, std::ios::binary) << "the player's own lines"; }
  ASSERT_TRUE(::CreateHardLinkW(temp.c_str(), players.c_str(), nullptr));
  ASSERT_TRUE(replace_file(target, temp, "new"));
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(read_all(players), "the player's own lines");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(WindowsFileReplace, ATemporaryNameTakenByAFolderFailsCleanly) {
  test::TempDir dir;
  const auto target = dir / "f.json", temp = dir / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  fs::create_directory(temp);
  auto result = replace_file(target, temp, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, os_error_text(platform::windows::win32_error(ERROR_ACCESS_DENIED)));
  EXPECT_EQ(read_all(target), "old");
}

TEST(WindowsFileReplace, NonAsciiFolderNames) {
  test::TempDir dir;
  const fs::path folder = dir.path() / fs::path(L"Zo\u00eb \U0001F3AE");
  fs::create_directories(folder);
  ASSERT_TRUE(replace_file(folder / "f.json", folder / "f.json.tmp", "ok"));
  auto read = read_file_if_exists(folder / "f.json");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::optional<std::string>("ok"));
}

TEST(WindowsFileIo, ReadTellsMissingFromUnreadable) {
  test::TempDir dir;
  auto missing = read_file_if_exists(dir / "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto missing_folder = read_file_if_exists(dir / "no folder" / "none");
  ASSERT_TRUE(missing_folder);
  EXPECT_FALSE(*missing_folder);
  EXPECT_FALSE(read_file_if_exists(dir.path()));  // a folder exists but is not a file
}

TEST(WindowsFileIo, PositionedReadsLeaveTheFilePosition) {
  test::TempDir dir;
  ASSERT_TRUE(replace_file(dir / "f", dir / "f.tmp", "0123456789"));
  auto fd = open_fd(dir / "f", OpenMode::Read);
  ASSERT_TRUE(fd);
  std::byte two[2];
  ASSERT_EQ(read_some(*fd, two), 2u);
  std::byte three[3];
  ASSERT_EQ(read_some_at(*fd, 6, three), 3u);
  EXPECT_EQ(static_cast<char>(three[0]), '6');
  ASSERT_EQ(read_some_at(*fd, 10, three), 0u);  // at the end
  ASSERT_EQ(read_some(*fd, two), 2u);
  EXPECT_EQ(static_cast<char>(two[0]), '2');
}

TEST(WindowsFileIo, ExclusiveCreateRefusesAnExistingFile) {
  test::TempDir dir;
  ASSERT_TRUE(open_fd(dir / "probe", OpenMode::WriteExclusive));
  auto again = open_fd(dir / "probe", OpenMode::WriteExclusive);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error() == std::errc::file_exists);
}

// A second taker (another launcher; here another thread, since the mutex is recursive per thread)
// gets the lock only once the first has let go of it, also when it names the folder differently.
TEST(WindowsFolderLock, SecondTakerWaitsForTheFirstToLetGo) {
  test::TempDir dir;
  std::atomic<bool> released{false};
  std::atomic<bool> second_saw_released{false};
  std::atomic<bool> second_ok{false};
  auto first = std::make_optional(FolderLock::acquire(dir.path(), std::chrono::seconds(30)));
  ASSERT_TRUE(*first);
  std::thread second([&] {
    auto lock = FolderLock::acquire(dir.path() / "sub" / "..", std::chrono::seconds(30));
    second_ok = lock.has_value();
    second_saw_released = released.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the second taker start waiting
  released = true;
  first.reset();
  second.join();
  EXPECT_TRUE(second_ok);
  EXPECT_TRUE(second_saw_released);
}

// A change of the settings while another launcher holds their folder waits its bound, then names the
// file and changes nothing; once the lock is free the change lands.
TEST(WindowsSettingsStore, AHeldFolderTimesOutAndLosesNothing) {
  test::TempDir dir;
  MapEnv env({{"APPDATA", dir.path().string()}});
  const auto file = *settings_path(env);
  ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.game_language = "de"; }, env));

  std::optional<Result<LauncherSettings>> blocked;
  {
    auto held = FolderLock::acquire(file.parent_path(), std::chrono::seconds(1));
    ASSERT_TRUE(held);
    std::thread other([&] {
      blocked =
          update_settings([](LauncherSettings& s) { s.game_language = "fr"; }, env, std::chrono::milliseconds(50));
    });
    other.join();
  }
  ASSERT_TRUE(blocked.has_value());
  ASSERT_FALSE(*blocked);
  EXPECT_EQ(blocked->error().message, "Another launcher is using the settings in " + file.string());
  EXPECT_EQ(load_settings(env).game_language, "de");

  ASSERT_TRUE(update_settings([](LauncherSettings& s) { s.game_language = "fr"; }, env));
  EXPECT_EQ(load_settings(env).game_language, "fr");
}

// The settings' messages name the file in UTF-8, as the page shows it, also for a non-ASCII folder.
TEST(WindowsSettingsStore, ABusyChangeNamesTheFileAsUtf8) {
  test::TempDir dir;
  const auto appdata = dir.path() / fs::path(L"Zo\u00eb \u30b2");
  MapEnv env({{"APPDATA", path_to_utf8(appdata)}});
  const auto file = *settings_path(env);
  std::promise<void> inside, release;
  auto release_future = release.get_future().share();
  std::thread holder([&] {
    (void)update_settings(
        [&](LauncherSettings&) {
          inside.set_value();
          release_future.wait();
        },
        env);
  });
  inside.get_future().wait();
  const auto busy = update_settings([](LauncherSettings&) {}, env, std::chrono::milliseconds(20), true);
  release.set_value();
  holder.join();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "The settings in " + path_to_utf8(file) + " are busy");
}

}  // namespace
}  // namespace ql

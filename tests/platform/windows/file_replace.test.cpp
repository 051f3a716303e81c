#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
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
#include "lib/text_file.hpp"
#include "platform/windows/core/held_replace.hpp"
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
  EXPECT_EQ(result.error().message, "Cannot replace " + path_to_utf8(target) + ": " +
                                        os_error_text(platform::windows::win32_error(ERROR_NOT_SAME_DEVICE)));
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

// A folder at the temporary name (which DeleteFileW refuses) is left alone: the write goes through the
// next temporary name.
TEST(WindowsFileReplace, ATemporaryNameTakenByAFolderIsGoneAround) {
  test::TempDir dir;
  const auto target = dir / "f.json", temp = dir / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  fs::create_directory(temp);
  auto result = replace_file(target, temp, "new");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_all(target), "new");
  EXPECT_TRUE(fs::is_directory(temp));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f.json", "f.json.tmp"}));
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

// The names beside the files that a held-file replace leaves ("*.replaced-*").
std::vector<std::string> asides_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = path_to_utf8(entry.path().filename());
    if (name.find(".replaced-") != std::string::npos) out.push_back(name);
  }
  return out;
}

constexpr int kCrashed = 86;

// A replace through the held-file fallback that ends the process between its two moves, as a crash or
// a power cut would: no clean-up of any kind runs.
std::error_code replace_and_crash_between_moves(const fs::path& from, const fs::path& to) {
  return platform::windows::replace_beside(
      from, to, +[] { ::TerminateProcess(::GetCurrentProcess(), kCrashed); });
}

// The death test runs this test again in a child process, which reaches only the statement that dies:
// both work in the parent's folder, handed down through the environment.
struct SharedFolder {
  fs::path path;
  bool in_child = false;
};

SharedFolder shared_folder(const test::TempDir& own) {
  wchar_t given[32768];
  const DWORD length = ::GetEnvironmentVariableW(L"QL_TEST_CRASH_FOLDER", given, 32768);
  if (length > 0 && length < 32768) return {fs::path(std::wstring(given, length)), true};
  ::SetEnvironmentVariableW(L"QL_TEST_CRASH_FOLDER", own.path().c_str());
  return {own.path(), false};
}

// A launcher killed between the two moves of a held-file replace: the next reader of each kind of
// crash-safe file (the settings, a game folder's small files) finds the whole old file and no aside.
TEST(WindowsCutShortReplace, TheNextReaderFindsTheWholeOldFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto settings_env = [](const fs::path& folder) { return MapEnv({{"APPDATA", path_to_utf8(folder)}}); };
  struct Reader {
    const char* what;
    std::function<fs::path(const fs::path& folder)> file;
    std::function<void(const fs::path& folder)> write_old;
    std::string new_bytes;
    std::function<void(const fs::path& folder)> expect_old;
  };
  const Reader readers[] = {
      {"the settings", [&](const fs::path& folder) { return *settings_path(settings_env(folder)); },
       [&](const fs::path& folder) {
         EXPECT_TRUE(update_settings([](LauncherSettings& s) { s.install_dir = "D:\\Games"; }, settings_env(folder)));
       },
       "{}",
       [&](const fs::path& folder) {
         // The chosen install folder is not forgotten.
         EXPECT_EQ(load_settings(settings_env(folder)).install_dir, std::optional<std::string>("D:\\Games"));
       }},
      {"a game folder's input file", [](const fs::path& folder) { return folder / "input.txt"; },
       [](const fs::path& folder) {
         EXPECT_TRUE(replace_file(folder / "input.txt", folder / "input.tmp", "old lines"));
       },
       "new lines",
       [](const fs::path& folder) {
         const auto read = read_text_file(folder / "input.txt");
         ASSERT_TRUE(std::holds_alternative<std::string>(read));
         EXPECT_EQ(std::get<std::string>(read), "old lines");
       }},
  };
  test::TempDir own;
  const auto shared = shared_folder(own);
  for (std::size_t i = 0; i < std::size(readers); ++i) {
    const auto& reader = readers[i];
    SCOPED_TRACE(reader.what);
    const fs::path folder = shared.path / std::to_string(i);
    if (!shared.in_child) {
      fs::create_directories(folder);
      reader.write_old(folder);
    }
    const auto file = reader.file(folder);
    fs::path temp = file;
    temp += ".tmp";
    EXPECT_EXIT((void)replace_file(file, temp, reader.new_bytes, &replace_and_crash_between_moves),
                testing::ExitedWithCode(kCrashed), "");
    if (shared.in_child) continue;
    ASSERT_EQ(asides_in(file.parent_path()).size(), 1u) << "the process ended between the moves";
    ASSERT_FALSE(fs::exists(file));
    reader.expect_old(folder);
    EXPECT_EQ(asides_in(file.parent_path()), std::vector<std::string>{});
  }
  ::SetEnvironmentVariableW(L"QL_TEST_CRASH_FOLDER", nullptr);
}

// What a cut-short replace (or a failed clean-up) leaves is put right by the next read: an aside
// whose successor never came is moved back (the newest of several), asides beside a whole file go,
// and names that only look like asides stay.
TEST(WindowsCutShortReplace, ReadersPutBackOrSweepWhatWasLeft) {
  struct Aside {
    std::string suffix;
    std::string bytes;
    int age_hours;
  };
  const struct {
    const char* what;
    std::optional<std::string> target;
    std::vector<Aside> asides;
    std::optional<std::string> read;
    std::vector<std::string> left;
  } cases[] = {
      {"moved aside, never replaced", std::nullopt, {{".replaced-0123456789abcdef", "old", 1}}, "old", {}},
      {"replaced, never deleted", "new", {{".replaced-0123456789abcdef", "old", 1}}, "new", {}},
      {"the newest aside comes back",
       std::nullopt,
       {{".replaced-00000000000000aa", "older", 5}, {".replaced-00000000000000bb", "old", 1}},
       "old",
       {}},
      {"look-alikes stay",
       "new",
       {{".replaced-xyz", "a", 1}, {".replaced-0123456789ABCDEF", "b", 1}, {".replaced-0123456789abcdef0", "c", 1}},
       "new",
       {"f.json.replaced-0123456789ABCDEF", "f.json.replaced-0123456789abcdef0", "f.json.replaced-xyz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto target = dir / "f.json";
    if (c.target) {
      ASSERT_TRUE(replace_file(target, dir / "f.json.tmp", *c.target));
    }
    for (const auto& aside : c.asides) {
      fs::path path = target;
      path += aside.suffix;
      { std::ofstream(path, std::ios::binary) << aside.bytes; }
      const HANDLE handle =
          ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      FILETIME now{};
      ::GetSystemTimeAsFileTime(&now);
      ULARGE_INTEGER at{{now.dwLowDateTime, now.dwHighDateTime}};
      at.QuadPart -= static_cast<std::uint64_t>(aside.age_hours) * 36'000'000'000ull;
      const FILETIME written{at.LowPart, at.HighPart};
      EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &written));
      ::CloseHandle(handle);
    }
    const auto read = read_small_file(target, 1024);
    if (c.read) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      EXPECT_EQ(std::get<std::string>(read), *c.read);
    } else {
      EXPECT_TRUE(std::holds_alternative<FileAbsent>(read));
    }
    auto left = asides_in(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

// The fallback itself, with the target held open by a reader that shares deletion: the new bytes are
// in place and the old file's aside goes once its reader lets go.
TEST(WindowsCutShortReplace, TheFallbackReplacesAHeldFileAndLeavesNothing) {
  test::TempDir dir;
  const auto target = dir / "f.json", temp = dir / "f.json.tmp";
  ASSERT_TRUE(replace_file(target, temp, "old"));
  const HANDLE reader =
      ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(replace_file(target, temp, "new", [](const fs::path& from, const fs::path& to) {
    return platform::windows::replace_beside(from, to);
  }));
  ::CloseHandle(reader);
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(asides_in(dir.path()), std::vector<std::string>{});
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
  auto fd = open_fd(dir / "f", {Access::Read});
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
  ASSERT_TRUE(open_fd(dir / "probe", {Access::Write, OpenFlag::Create | OpenFlag::Exclusive}));
  auto again = open_fd(dir / "probe", {Access::Write, OpenFlag::Create | OpenFlag::Exclusive});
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

/*
 * Tests the POSIX spawner with a shell script named game.exe. The script writes its working
 * folder, an environment value, its argument count, its pid and its open descriptors into files,
 * which the test reads back once they appear. Each file is written under a temporary name and then
 * moved, so the reader never sees it half-written. The second test checks that spawn failures come
 * back as the system's own errno codes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/file_io.hpp"
#include "platform/linux/proc_tree.hpp"
#include "platform/spawner.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::platform {
namespace {

// Polls up to 1000 times at 10 ms for the file to exist with text ending in a newline, which the
// report always does.
std::optional<std::string> wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 1000; ++i) {
    auto text = read_file_if_exists(path);
    if (text && *text && !(*text)->empty() && (*text)->back() == '\n') return **text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(PosixSpawner, StartsTheProgramInItsFolderWithOnlyTheStandardStreams) {
  test::TempDir dir;
  const auto game = dir / "game";
  std::filesystem::create_directories(game);
  const auto program = game / "game.exe";
  {
    std::ofstream out(program);
    out << "#!/bin/sh\n"
           "ls /proc/$$/fd > fds.tmp\n"
           "{ pwd; echo \"$DRI_PRIME\"; echo \"$#\"; echo $$; } > report.tmp\n"
           "mv fds.tmp fds; mv report.tmp report\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // A descriptor without close-on-exec: the child must still not get it.
  const int opened = ::open("/dev/null", O_RDONLY);
  const int leaked = ::dup2(opened, 200);
  ::close(opened);
  ASSERT_EQ(leaked, 200);

  auto spawner = make_spawner();
  const auto started = spawner->spawn({program, game, {{"DRI_PRIME", "1"}}});
  ::close(leaked);
  ASSERT_TRUE(started.has_value()) << started.error().message();

  const auto report = wait_for_file(game / "report");
  ASSERT_TRUE(report.has_value());
  std::istringstream lines(*report);
  std::string cwd, prime, argc, pid;
  std::getline(lines, cwd);
  std::getline(lines, prime);
  std::getline(lines, argc);
  std::getline(lines, pid);
  EXPECT_EQ(std::filesystem::path(cwd), game);
  EXPECT_EQ(prime, "1");
  EXPECT_EQ(argc, "0") << "the game gets no arguments";

  const auto fds = read_file_if_exists(game / "fds");
  ASSERT_TRUE(fds && *fds);
  std::istringstream listed(**fds);
  for (std::string fd; std::getline(listed, fd);) {
    // ls itself opens one descriptor for the listing, above the standard three.
    if (fd != "0" && fd != "1" && fd != "2") {
      EXPECT_NE(std::stoi(fd), leaked) << "descriptor " << fd << " leaked";
    }
  }

  // The reaper waits for the child: no zombie stays behind once it has ended.
  bool reaped = false;
  for (int i = 0; i < 1000 && !reaped; ++i) {
    // The pid from the report is watched until /proc no longer has it, which happens only once the
    // spawner has reaped the child.
    reaped = !std::filesystem::exists(std::filesystem::path("/proc") / pid);
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped) << "process " << pid << " was left as a zombie";
}

TEST(PosixSpawner, AProgramThatCannotRunIsTheSystemsError) {
  test::TempDir dir;
  auto spawner = make_spawner();
  // A missing program gives ENOENT and a file without execute permission gives EACCES, both passed
  // through unchanged.
  const auto missing = spawner->spawn({dir / "game.exe", dir.path(), {}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category())) << missing.error().message();

  const auto not_executable = dir / "plain.exe";
  std::ofstream(not_executable) << "MZ";
  const auto refused = spawner->spawn({not_executable, dir.path(), {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::error_code(EACCES, std::system_category())) << refused.error().message();
}

}  // namespace
}  // namespace ql::platform

// Two launcher processes over the same install folders: a download, a move or an uninstall in one keeps
// the other's out, with a bounded wait.
#include "commands/utils/install_dir/install_lock.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/windows/child_process.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <future>
#include <thread>

#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "commands/utils/launch/game_process.hpp"
#include "commands/utils/launch/launch.hpp"
#include "content_api/content_api_standin.hpp"
#include "lib/operation_flags.hpp"
#include "lib/settings_store.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"
#include "tests/commands/utils/install_fixture.hpp"
#include "tests/commands/utils/launch/watcher_support.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/rendezvous.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace ql {
namespace {
namespace fs = std::filesystem;

constexpr const char* kUrl = "/games/archive/release.zip";
const std::string kAnotherLauncher = R"({"kind":"busy","message":"Another launcher is installing or moving the game"})";

class InstallLock : public test::InstallTest {
 public:
  void SetUp() override {
    InstallTest::SetUp();
    app->set_api_base_url(server.base_url());
  }
  fs::path folder() const { return default_base() / "stable"; }

  // Runs the other launcher's command over this test's folders and gives its one line of answer.
  std::string peer(const std::string& command, const std::string& move_target = "") const {
    std::vector<std::string> args = {command, (tmp.path() / "appdata").string(), (tmp.path() / "roaming").string()};
    if (!move_target.empty()) args.push_back(move_target);
    std::string text;
#ifdef _WIN32
    platform::windows::StartRequest request;
    request.program = fs::absolute(QL_INSTALL_PEER);
    for (const auto& a : args) request.arguments.push_back(fs::path(a).wstring());
    // Wine on a loaded machine fails a process creation now and then ("Internal error"), which says
    // nothing of the lock: a peer that could not be started is started again, up to three times.
    auto ran = platform::windows::run_captured(request, std::chrono::seconds(120));
    for (int attempt = 1; !ran && attempt < 3; ++attempt)
      ran = platform::windows::run_captured(request, std::chrono::seconds(120));
    if (!ran) return "cannot start the peer: " + ran.error().message();
    if (ran->timed_out) return "peer did not end: " + ran->out;
    text = std::move(ran->out);
    if (text.empty()) return "peer failed";
#else
    args.insert(args.begin(), QL_INSTALL_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, QL_INSTALL_PEER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[512];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) return "cannot start the peer";
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "peer failed: " + text;
#endif
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  standin::ContentApiStandin server;
};

TEST_F(InstallLock, WhileOneLauncherDownloadsTheOtherCannotDownloadMoveOrUninstall) {
  install(default_base(), "stable", "0.9.0");
  // This launcher's download is held inside its game check, with the install folders locked.
  auto inside = std::make_shared<test::Rendezvous>(2);
  auto release = std::make_shared<test::Rendezvous>(2);
  processes->on_next_list([inside, release] {
    inside->arrive_and_wait();
    release->arrive_and_wait();
  });
  auto downloading = std::async(std::launch::async, [&] {
    return ql::download(*app, "stable", kUrl, server.game_version("release"), server.game_sha256("release"));
  });
  ASSERT_TRUE(inside->arrive_and_wait());

  EXPECT_EQ(peer("download"), kAnotherLauncher);
  EXPECT_EQ(peer("uninstall"), kAnotherLauncher);
  EXPECT_EQ(peer("move", (tmp.path() / "elsewhere").string()), kAnotherLauncher);
  EXPECT_TRUE(fs::is_regular_file(folder() / "game.exe"));
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));

  ASSERT_TRUE(release->arrive_and_wait());
  const auto done = downloading.get();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(folder() / "meta.txt"), server.game_version("release"));

  // Free again: the other launcher's uninstall goes through and removes what this one installed.
  EXPECT_EQ(peer("uninstall"), "ok");
  EXPECT_FALSE(fs::exists(folder()));
}

// The other launcher cannot see this one's game before its process shows up: while it starts, that
// launcher's uninstall, move and download wait for the lock and give up.
TEST_F(InstallLock, WhileOneLauncherStartsTheGameTheOtherCannotDownloadMoveOrUninstall) {
  install(default_base(), "stable", "0.9.0");
  app->capabilities().spawner = std::make_shared<test::RecordingSpawner>();
  // The game never shows up, and only the stop ends the wait for it.
  app->timings_mut().watcher_poll_interval = Millis(3'600'000);
  app->timings_mut().watcher_start_window = Millis(3'600'000);
  const auto launched = launch(*app, "stable", std::nullopt);
  ASSERT_TRUE(launched) << launched.error().message;

  EXPECT_EQ(peer("uninstall"), kAnotherLauncher);
  EXPECT_EQ(peer("move", (tmp.path() / "elsewhere").string()), kAnotherLauncher);
  EXPECT_EQ(peer("download"), kAnotherLauncher);
  EXPECT_TRUE(fs::is_regular_file(folder() / "game.exe"));
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));

  ASSERT_TRUE(stop_game(*app).wait());
  ASSERT_TRUE(test::wait_for_watchers());
  EXPECT_EQ(peer("uninstall"), "ok");
  EXPECT_FALSE(fs::exists(folder()));
}

// The other launcher moved the base while this download waited for the lock: it installs into the new
// base, not into the folder it had found before the wait.
TEST_F(InstallLock, AWaitingDownloadUsesTheBaseThatHoldsOnceItHasTheLock) {
  app->timings_mut().install_lock_wait = Millis(120'000);
  auto held = std::make_optional(lock_install_folders(*app));
  ASSERT_TRUE(*held);
  auto downloading = std::async(std::launch::async, [&] {
    return ql::download(*app, "stable", kUrl, server.game_version("release"), server.game_sha256("release"));
  });
  // The download claims its flag after it first resolved the folder and before it waits for the lock.
  for (int i = 0; i < 10'000 && !operation_flags().download_in_progress; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(operation_flags().download_in_progress);
  const fs::path moved_to = tmp.path() / "moved" / "quillomarch";
  store_install_dir(moved_to.string());
  held.reset();

  const auto done = downloading.get();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(fs::is_regular_file(moved_to / "stable" / "game.exe"));
  EXPECT_FALSE(fs::exists(default_base()));
}

TEST_F(InstallLock, TheLockLiesInTheSettingsFolderAndTheWaitIsBounded) {
  app->timings_mut().install_lock_wait = Millis(30);
  auto held = lock_install_folders(*app);
  ASSERT_TRUE(held);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "appdata" / "com.quillomarch.launcher" / "install.lock"));
  EXPECT_FALSE(fs::exists(default_base())) << "the install base need not exist";
  const auto second = lock_install_folders(*app);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), app_error(ErrorKind::Busy, "Another launcher is installing or moving the game"));

  app->env_vars().set("APPDATA", "");
  const auto no_settings = lock_install_folders(*app);
  ASSERT_FALSE(no_settings);
  EXPECT_EQ(no_settings.error(), app_error(ErrorKind::Io, "APPDATA is not defined"));
}

// Something other than a folder at the lock's name (left by a tool, a sync client or by hand) is
// replaced by the lock folder: downloads, moves and uninstalls go on, and nothing it names changes.
TEST_F(InstallLock, ANonFolderInTheLocksPlaceIsReplaced) {
  const fs::path lock = tmp.path() / "appdata" / "com.quillomarch.launcher" / "install.lock";
  const fs::path players = tmp.path() / "players.txt";
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"file", [&] { test::write_file(lock, "not a folder"); }},
      {"fifo", [&] { test::make_fifo(lock); }},
      {"link to a file", [&] { fs::create_symlink(players, lock); }},
      {"dangling link", [&] { fs::create_symlink(tmp.path() / "nowhere", lock); }},
  };
  for (const auto& c : cases) {
    fs::create_directories(lock.parent_path());
    fs::remove_all(lock);
    test::write_file(players, "the player's file");
    c.make();
    install(default_base(), "stable");
    const auto removed = ql::uninstall_game(*app, "stable");
    ASSERT_TRUE(removed) << c.name << ": " << removed.error().message;
    EXPECT_FALSE(fs::exists(folder())) << c.name;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(lock))) << c.name;
    EXPECT_TRUE(lock_install_folders(*app)) << c.name << ": free again";
    EXPECT_EQ(test::read_file(players), "the player's file") << c.name;
    EXPECT_FALSE(fs::exists(tmp.path() / "nowhere")) << c.name;
  }
}

TEST_F(InstallLock, ALockFolderThatCannotBeMadeIsNamed) {
  const fs::path settings_folder = tmp.path() / "appdata" / "com.quillomarch.launcher";
  fs::create_directories(settings_folder.parent_path());
  test::write_file(settings_folder, "a file where the settings folder belongs");
  const auto lock = lock_install_folders(*app);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, ErrorKind::Io);
  EXPECT_TRUE(lock.error().message.starts_with("The install lock " + (settings_folder / "install.lock").string() +
                                               " cannot be made: "))
      << lock.error().message;
}

}  // namespace
}  // namespace ql

// download: its refusals in order, the flags, and what each ending leaves in the folder.
#include <gtest/gtest.h>
#include <fstream>
#include <future>
#include <thread>

#include "commands/utils/extract_zip/commands/cancel_download.hpp"
#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "commands/utils/extract_zip/transfer/transfer.hpp"
#include "commands/utils/game_options/game_options.hpp"
#include "commands/utils/install_dir/install_lock.hpp"
#include "commands/utils/launch/launch.hpp"
#include "content_api/content_api_standin.hpp"
#include "lib/game_process_name.hpp"
#include "lib/operation_flags.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"
#include "tests/commands/utils/install_fixture.hpp"
#include "tests/commands/utils/launch/watcher_support.hpp"
#include "tests/support/fixed_memory.hpp"
#include "tests/support/rendezvous.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

class Download : public test::InstallTest {
 public:
  void SetUp() override {
    InstallTest::SetUp();
    app->set_api_base_url(server.base_url());
  }
  fs::path folder() const { return default_base() / "stable"; }
  Result<void> download(std::optional<std::string> sha) {
    return ql::download(*app, "stable", kUrl, server.game_version("release"), sha);
  }
  Result<void> download() { return download(server.game_sha256("release")); }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : app->events()) out.push_back(e.name);
    return out;
  }

  static constexpr const char* kUrl = "/games/archive/release.zip";
  standin::ContentApiStandin server;
};

TEST_F(Download, SuccessInstallsAnExecutableGameWithThePlayersOptionsAndReports100Last) {
  ASSERT_TRUE(store_game_options_in_settings(*app, GameOptions{"fr", 2}));
  ASSERT_TRUE(download()) << download().error().message;
  EXPECT_EQ(test::read_file(folder() / ".gameopts"), "--lang=fr\n--scale=2");
  EXPECT_EQ(test::read_file(folder() / "meta.txt"), server.game_version("release"));
  const auto perms = fs::status(folder() / "game.exe").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  for (const char* leftover : {"game.zip", "game.zip.part", "game.zip.part.url"})
    EXPECT_FALSE(fs::exists(folder() / leftover)) << leftover;

  const auto names = event_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "download-progress");
  EXPECT_EQ(events("download-progress").back(), 100);
  for (std::size_t i = 0; i + 1 < events("download-progress").size(); ++i)
    EXPECT_LE(events("download-progress")[i], 99);
  EXPECT_FALSE(operation_flags().download_in_progress);
}

// The extraction's budget reads the machine's memory and the process's through the handle's gauge.
TEST_F(Download, TheExtractionsBudgetAsksTheHandlesGauge) {
  const auto gauge = std::make_shared<test::FixedMemory>(std::uint64_t{4} << 30, std::uint64_t{100} << 20);
  app->capabilities().memory = gauge;
  const auto done = download();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(gauge->physical_asked(), 1);
  EXPECT_EQ(gauge->resident_asked(), 1);
}

TEST_F(Download, RefusalsInOrderTouchNothing) {
  struct Case {
    std::string name;
    std::string env;
    std::function<void(Download&)> arrange;
    AppError error;
    bool download_flag_after;
  };
  const std::vector<Case> cases = {
      {"unknown environment first", "Stable",
       [](Download&) {
         operation_flags().migration_in_progress = true;
         operation_flags().download_in_progress = true;
       },
       app_error(ErrorKind::InvalidEnv, "Unknown environment"), true},
      {"a move before another download", "stable",
       [](Download&) {
         operation_flags().migration_in_progress = true;
         operation_flags().download_in_progress = true;
       },
       app_error(ErrorKind::Busy, "The game is being moved"), true},
      {"a move leaves the download flag alone", "stable",
       [](Download&) { operation_flags().migration_in_progress = true; },
       app_error(ErrorKind::Busy, "The game is being moved"), false},
      {"another download keeps its flag", "stable", [](Download&) { operation_flags().download_in_progress = true; },
       app_error(ErrorKind::Busy, "A download is already running"), true},
      {"game running", "stable", [](Download& t) { t.set_game_running(true); },
       app_error(ErrorKind::GameRunning, "The game is running"), false},
      {"game check fails", "stable", [](Download& t) { t.processes->fail_lists(); },
       app_error_from_io(test::ScriptedProcessTable::kListError, "Cannot read the process list"), false},
  };
  for (const auto& c : cases) {
    c.arrange(*this);
    EXPECT_EQ(ql::download(*app, c.env, kUrl, "1.0.0", std::nullopt).error(), c.error) << c.name;
    EXPECT_EQ(operation_flags().download_in_progress.load(), c.download_flag_after) << c.name;
    EXPECT_FALSE(fs::exists(default_base())) << c.name;
    operation_flags().migration_in_progress = false;
    operation_flags().download_in_progress = false;
    set_game_running(false);
    processes->fail_lists(false);
  }
  EXPECT_EQ(server.request_count(kUrl), 0u);
}

// A blank address joined to the API's base would fetch the API's root: it is refused before anything
// is claimed, created or requested.
TEST_F(Download, ABlankAddressIsRefusedAndNothingIsFetched) {
  for (const std::string url : {"", " ", "\t\r\n", "  \t "}) {
    server.clear_requests();
    const auto got = ql::download(*app, "stable", url, "1.0.0", std::nullopt);
    ASSERT_FALSE(got) << "\"" << url << "\"";
    EXPECT_EQ(got.error(), app_error(ErrorKind::InvalidOption, std::string(kNoDownloadAddress))) << "\"" << url << "\"";
    EXPECT_TRUE(server.requests().empty()) << "\"" << url << "\"";
    EXPECT_FALSE(operation_flags().download_in_progress);
    EXPECT_FALSE(fs::exists(default_base()));
  }
  // An unknown environment is still named first.
  EXPECT_EQ(ql::download(*app, "Stable", "", "1.0.0", std::nullopt).error(),
            app_error(ErrorKind::InvalidEnv, "Unknown environment"));
}

TEST_F(Download, AnEarlierCancelIsDiscarded) {
  operation_flags().download_cancelled = true;
  ASSERT_TRUE(download());
  EXPECT_FALSE(operation_flags().download_cancelled);
}

TEST_F(Download, EndingsAndWhatTheyLeave) {
  struct Case {
    std::string name;
    std::function<void(Download&)> arrange;
    ErrorKind kind;
    bool partial_kept;
    std::optional<std::string> sha;  // the digest given; "server" for the right one
  };
  const std::vector<Case> cases = {
      {"wrong digest", [](Download&) {}, ErrorKind::Corrupted, false, std::string(64, 'a')},
      {"server refuses",
       [](Download& t) {
         t.server.set_answer(kUrl, {500, {}, ""});
       },
       ErrorKind::Server, false, "server"},
      {"cut body", [](Download& t) { t.server.set_archive_faults({.cut_after = 3000}); }, ErrorKind::Network, true,
       "server"},
      {"not a ZIP",
       [](Download& t) {
         t.server.set_answer(kUrl, {200, {}, "this is no archive"});
       },
       ErrorKind::Io, false, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(default_base());
    c.arrange(*this);
    const auto got = download(c.sha == "server" ? std::optional(server.game_sha256("release")) : c.sha);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << got.error().message;
    EXPECT_EQ(fs::exists(folder() / "game.zip.part"), c.partial_kept) << c.name;
    EXPECT_EQ(fs::exists(folder() / "game.zip.part.url"), c.partial_kept) << c.name;
    EXPECT_FALSE(fs::exists(folder() / "game.zip")) << c.name;
    EXPECT_FALSE(operation_flags().download_in_progress) << c.name;
    for (const auto& p : events("download-progress")) EXPECT_NE(p, 100) << c.name;
    server.clear_answer(kUrl);
    server.set_archive_faults({});
  }
  // Not a ZIP: the message says so, and meta.txt was never touched.
  server.set_answer(kUrl, {200, {}, "this is no archive"});
  const auto got = download(std::nullopt);
  EXPECT_TRUE(got.error().message.starts_with("Invalid archive: ")) << got.error().message;
  EXPECT_FALSE(fs::exists(folder() / "meta.txt"));
}

// The update record's size reaches the transfer: a body far past it ends the download as the server's
// fault, and both partial files go.
TEST_F(Download, TheRecordsSizeBoundsTheTransfer) {
  server.set_archive_faults({.no_length = true, .endless = true});
  const double size_mb = static_cast<double>(server.game_archive("release").size()) / (1024 * 1024);
  const auto got =
      ql::download(*app, "stable", kUrl, server.game_version("release"), server.game_sha256("release"), size_mb);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Server) << got.error().message;
  EXPECT_TRUE(got.error().message.starts_with(kLargerThanAnnounced)) << got.error().message;
  EXPECT_FALSE(fs::exists(folder() / "game.zip.part"));
  EXPECT_FALSE(fs::exists(folder() / "game.zip.part.url"));
  EXPECT_FALSE(operation_flags().download_in_progress);
}

TEST_F(Download, AKeptPartialFileIsResumedByTheNextDownload) {
  server.set_archive_faults({.cut_after = 3000});
  ASSERT_EQ(download().error().kind, ErrorKind::Network);
  server.set_archive_faults({});
  server.clear_requests();
  ASSERT_TRUE(download());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("range"), "bytes=3000-");
  EXPECT_TRUE(fs::exists(folder() / "game.exe"));
}

TEST_F(Download, AGameStartedDuringTheTransferStopsItBeforeTheExtractionAndTheNextTryResumes) {
  // Not running when the download starts; running (a launch meanwhile) once the archive is in.
  processes->set_script({{}, {{4242, std::string(kGameProcessName)}}});
  EXPECT_EQ(download().error(), app_error(ErrorKind::GameRunning, "The game is running"));
  EXPECT_FALSE(operation_flags().download_in_progress);
  const std::string archive = server.game_archive("release");
  EXPECT_EQ(test::read_file(folder() / "game.zip.part"), archive);
  EXPECT_EQ(test::read_file(folder() / "game.zip.part.url"), kUrl);
  for (const char* untouched : {"game.exe", "meta.txt", "game.zip"})
    EXPECT_FALSE(fs::exists(folder() / untouched)) << untouched;

  // The kept file already holds the whole archive: the server can only say so, and it is installed.
  set_game_running(false);
  server.clear_requests();
  ASSERT_TRUE(download()) << download().error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("range"), "bytes=" + std::to_string(archive.size()) + "-");
  EXPECT_EQ(test::read_file(folder() / "meta.txt"), server.game_version("release"));
  EXPECT_TRUE(fs::exists(folder() / "game.exe"));
}

// From its last game check on, the download replaces the game's files: a launch then would start the
// old game from files the extraction is about to overwrite, so it is refused until the download ends.
TEST_F(Download, ALaunchFromItsLastGameCheckOnIsRefusedAsTheGameIsBeingUpdated) {
  install(default_base(), "stable", "0.9.0");
  const auto spawner = std::make_shared<test::RecordingSpawner>();
  app->capabilities().spawner = spawner;
  app->timings_mut().watcher_poll_interval = Millis(1);
  app->timings_mut().watcher_start_window = Millis(5);
  // The first list is the check before the transfer; the download is held inside the last one.
  auto inside = std::make_shared<test::Rendezvous>(2);
  auto release = std::make_shared<test::Rendezvous>(2);
  processes->on_next_list([table = processes, inside, release] {
    table->on_next_list([inside, release] {
      inside->arrive_and_wait();
      release->arrive_and_wait();
    });
  });
  auto downloading = std::async(std::launch::async, [&] { return download(); });
  ASSERT_TRUE(inside->arrive_and_wait()) << "the download never made its last game check";
  const auto launched = launch(*app, "stable", std::nullopt);
  ASSERT_TRUE(release->arrive_and_wait());
  const auto done = downloading.get();

  ASSERT_FALSE(launched) << "the old game was started under the extraction";
  EXPECT_EQ(launched.error(), app_error(ErrorKind::Busy, "The game is being updated"));
  EXPECT_TRUE(spawner->requests().empty());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(test::read_file(folder() / "meta.txt"), server.game_version("release"));
  EXPECT_FALSE(operation_flags().extraction_in_progress);
  EXPECT_TRUE(test::wait_for_watchers());
}

// The last check refuses (the game was started during the transfer): the launch is free again at once.
TEST_F(Download, ALastCheckThatRefusesLeavesTheLaunchFree) {
  install(default_base(), "stable", "0.9.0");
  processes->set_script({{}, {{4242, std::string(kGameProcessName)}}});
  EXPECT_EQ(download().error(), app_error(ErrorKind::GameRunning, "The game is running"));
  // The launch gets as far as its own look for the game, which runs.
  EXPECT_EQ(launch(*app, "stable", std::nullopt).error(),
            app_error(ErrorKind::GameRunning, "The game is already running"));
  EXPECT_FALSE(operation_flags().extraction_in_progress);
}

// A cancel pressed while the download still waits for another launcher's lock is this download's: it
// ends cancelled once it has the lock, and installs nothing.
TEST_F(Download, ACancelWhileItWaitsForTheInstallLockEndsItCancelled) {
  app->timings_mut().install_lock_wait = Millis(120'000);
  auto other_launcher = std::make_optional(lock_install_folders(*app));
  ASSERT_TRUE(*other_launcher);
  operation_flags().download_cancelled = true;  // an earlier cancel, which the download discards
  auto downloading = std::async(std::launch::async, [&] { return download(); });
  // The download discards the earlier cancel as soon as it has claimed its place, before the wait.
  bool discarded = false;
  for (int i = 0; i < 10'000 && !discarded; ++i) {
    discarded = operation_flags().download_in_progress && !operation_flags().download_cancelled;
    if (!discarded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (discarded) cancel_download(*app);
  other_launcher.reset();
  const auto done = downloading.get();

  ASSERT_TRUE(discarded) << "the earlier cancel was still set while the download waited for the lock";
  ASSERT_FALSE(done) << "the cancel pressed during the wait was lost";
  EXPECT_EQ(done.error().kind, ErrorKind::Cancelled) << done.error().message;
  for (const char* absent : {"game.exe", "meta.txt", "game.zip", "game.zip.part", "game.zip.part.url"})
    EXPECT_FALSE(fs::exists(folder() / absent)) << absent;
  EXPECT_FALSE(operation_flags().download_in_progress);
}

TEST_F(Download, AnArchivesOwnLauncherFilesNeverMarkAHalfWrittenInstallComplete) {
  server.set_game_release("release", "2.0.0",
                          test::build_zip({{.name = "game.exe", .data = "#!/bin/sh\n"},
                                           {.name = "meta.txt", .data = "2.0.0"},
                                           {.name = "sub/../game.zip.part.url", .data = "/elsewhere"},
                                           {.name = "./GAME.ZIP", .data = "not ours"},
                                           {.name = "data/level.bin", .data = "level", .crc = 1}}));
  const auto got = download();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Io) << got.error().message;
  EXPECT_EQ(test::read_file(folder() / "meta.txt"), "0.0.0");
  for (const char* skipped : {"game.zip.part.url", "GAME.ZIP", "game.zip"})
    EXPECT_FALSE(fs::exists(folder() / skipped)) << skipped;
  EXPECT_EQ(get_install_info(*app, "stable")->dump(), R"({"installed":true,"version":"0.0.0"})");
  EXPECT_EQ(launch(*app, "stable", std::nullopt).error(),
            app_error(ErrorKind::NotInstalled, "The installation is incomplete"));
}

}  // namespace
}  // namespace ql

// The small files of an environment's folder with something hostile in their place (a FIFO, a link to
// an endless device, a huge file), each through the commands that read it: every call answers, and the
// download's flag is free afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <future>
#include <ostream>
#include <string_view>
#include <thread>
#include <type_traits>

#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "commands/utils/game_options/game_options.hpp"
#include "commands/utils/launch/launch.hpp"
#include "content_api/content_api_standin.hpp"
#include "lib/operation_flags.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"
#include "tests/commands/utils/install_fixture.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

enum class Hostile { Fifo, ZeroLink, Huge };

struct FileCase {
  std::string file;
  Hostile kind;
};

std::string_view kind_name(Hostile kind) {
  switch (kind) {
    case Hostile::Fifo:
      return "fifo";
    case Hostile::ZeroLink:
      return "zero_link";
    case Hostile::Huge:
      return "2mib";
  }
  return "";
}

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.file << ' ' << kind_name(c.kind); }

std::string case_name(const testing::TestParamInfo<FileCase>& info) {
  std::string name;
  for (const char c : info.param.file) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty()) {
      name += '_';
    }
  }
  return name + "_" + std::string(kind_name(info.param.kind));
}

class HostileFolderFile : public test::InstallTest, public testing::WithParamInterface<FileCase> {
 public:
  void SetUp() override {
    InstallTest::SetUp();
    // A call freed from a FIFO below may write into it after this side closed it.
    std::signal(SIGPIPE, SIG_IGN);
    app->set_api_base_url(server.base_url());
    spawner->error = std::make_error_code(std::errc::no_such_file_or_directory);
    app->capabilities().spawner = spawner;
  }

  fs::path folder() const { return default_base() / "stable"; }
  fs::path target() const { return folder() / GetParam().file; }

  void place_hostile_file() {
    fs::create_directories(folder());
    fs::remove(target());
    switch (GetParam().kind) {
      case Hostile::Fifo:
        ASSERT_EQ(::mkfifo(target().c_str(), 0644), 0);
        break;
      case Hostile::ZeroLink:
        fs::create_symlink("/dev/zero", target());
        break;
      case Hostile::Huge:
        test::write_file(target(), std::string(std::size_t{2} << 20, 'q'));
        break;
    }
  }

  // Runs `call` on a thread of its own with a generous bound. A call still running then is freed from
  // the FIFO it waits on (an open from this side completes its open, a close ends its read) and the
  // test fails, rather than hanging the suite.
  template <class F>
  auto within_bound(const std::string& what, F call) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(call));
    auto answer = task.get_future();
    std::thread worker(std::move(task));
    const bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    for (int round = 0; !answered && round < 100; ++round) {
      if (const int fd = ::open(target().c_str(), O_RDWR | O_NONBLOCK); fd >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(fd);
      }
      if (answer.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
    }
    worker.join();
    EXPECT_TRUE(answered) << what << " did not answer";
    return answer.get();
  }

  Result<void> download() {
    return ql::download(*app, "stable", kUrl, server.game_version("release"), server.game_sha256("release"));
  }

  static constexpr const char* kUrl = "/games/archive/release.zip";
  standin::ContentApiStandin server;
  std::shared_ptr<test::RecordingSpawner> spawner = std::make_shared<test::RecordingSpawner>();
};

TEST_P(HostileFolderFile, EveryCommandThatReadsItAnswersAndTheDownloadFlagIsFree) {
  const std::string& file = GetParam().file;
  install(default_base(), "stable", "1.0.0", 10);
  place_hostile_file();

  if (file == ".gameopts") {
    // Counts as absent: the options come from the settings (none), and a change replaces the file.
    EXPECT_EQ(within_bound("get_game_options", [&] { return get_game_options(*app, "stable"); }).dump(),
              R"({"language":null,"scale":null})");
    const auto set = within_bound("set_game_options", [&] { return set_game_options(*app, "fr", 2); });
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(set->dump(), R"({"language":"fr","scale":2})");
    EXPECT_EQ(test::read_file(target()), "--lang=fr\n--scale=2");
    place_hostile_file();
  }
  if (file == "meta.txt") {
    // Counts as absent: no version, and nothing marks the install as incomplete.
    const auto info = within_bound("get_install_info", [&] { return get_install_info(*app, "stable"); });
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->dump(), R"({"installed":true,"version":null})");
    const auto launched = within_bound("launch", [&] { return launch(*app, "stable", std::nullopt); });
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), app_error_from_io(*spawner->error, "Failed to launch game"));
  }
  if (file == "game.zip.part") test::write_file(folder() / "game.zip.part.url", kUrl);

  const auto downloaded = within_bound("download", [&] { return download(); });
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_FALSE(operation_flags().download_in_progress);
  EXPECT_EQ(read_installed_version(folder()), server.game_version("release"));
  EXPECT_TRUE(fs::is_regular_file(folder() / "game.exe"));
  // Nothing was resumed from a part file that is not a regular one, or from an unreadable address.
  for (const auto& request : server.requests()) {
    if (GetParam().kind != Hostile::Huge || file != "game.zip.part") {
      EXPECT_FALSE(request.header("range")) << file;
    }
  }
  for (const char* leftover : {"game.zip", "game.zip.part", "game.zip.part.url"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / leftover))) << leftover;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileFolderFile,
    testing::Values(FileCase{".gameopts", Hostile::Fifo}, FileCase{".gameopts", Hostile::ZeroLink},
                    FileCase{".gameopts", Hostile::Huge}, FileCase{"meta.txt", Hostile::Fifo},
                    FileCase{"meta.txt", Hostile::ZeroLink}, FileCase{"meta.txt", Hostile::Huge},
                    FileCase{"game.zip.part.url", Hostile::Fifo}, FileCase{"game.zip.part.url", Hostile::ZeroLink},
                    FileCase{"game.zip.part.url", Hostile::Huge}, FileCase{"game.zip.part", Hostile::Fifo},
                    FileCase{"game.zip.part", Hostile::ZeroLink}, FileCase{"game.zip.part", Hostile::Huge}),
    case_name);

}  // namespace
}  // namespace ql

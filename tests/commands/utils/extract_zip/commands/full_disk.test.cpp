// A download into a file system too small for the game: whichever write meets the full disk, the
// failure is an io failure that says so, and no installed version is claimed.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "content_api/content_api_standin.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"
#include "tests/commands/utils/install_fixture.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

constexpr const char* kUrl = "/games/archive/release.zip";

class FullDisk : public test::InstallTest {
 public:
  void SetUp() override {
    InstallTest::SetUp();
    app->set_api_base_url(server.base_url());
    fs::create_directories(small());
    if (::mount("tmpfs", small().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m") != 0)
      GTEST_SKIP() << "a 3 MB tmpfs cannot be mounted here (" << std::strerror(errno) << "): needs root";
    mounted = true;
    store_install_dir((small() / "quillomarch").string());
  }
  void TearDown() override {
    if (mounted) ::umount2(small().c_str(), MNT_DETACH);
    InstallTest::TearDown();
  }
  fs::path small() const { return tmp.path() / "small"; }
  fs::path folder() const { return small() / "quillomarch" / "stable"; }

  standin::ContentApiStandin server;
  bool mounted = false;
};

std::string noise(std::size_t bytes) {
  std::mt19937 random(7);
  std::string out(bytes, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

TEST_F(FullDisk, TheDownloadSaysTheDiskIsFull) {
  struct Case {
    std::string name;
    std::string archive;
    standin::ArchiveFaults faults;
  };
  const Case cases[] = {
      // The archive fits, what it holds does not: the extraction meets the full disk.
      {"the extraction",
       test::build_zip({{.name = "game.exe", .data = "#!/bin/sh\n", .method = 0},
                        {.name = "data/big.bin", .data = std::string(8u << 20, '\0'), .method = 8}}),
       {}},
      // The archive itself does not fit, and the server gives no length to check first.
      {"the transfer",
       test::build_zip({{.name = "game.exe", .data = "#!/bin/sh\n", .method = 0},
                        {.name = "data/noise.bin", .data = noise(4u << 20), .method = 0}}),
       {.no_length = true}},
  };
  for (const Case& c : cases) {
    fs::remove_all(small() / "quillomarch");
    server.set_game_release("release", "2.0.0", c.archive);
    server.set_archive_faults(c.faults);
    const auto got = ql::download(*app, "stable", kUrl, "2.0.0", server.game_sha256("release"));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, ErrorKind::Io) << c.name << ": " << got.error().message;
    EXPECT_TRUE(got.error().message.starts_with("Not enough free space")) << c.name << ": " << got.error().message;
    EXPECT_FALSE(fs::exists(folder() / "meta.txt") && test::read_file(folder() / "meta.txt") == "2.0.0") << c.name;
    for (const char* leftover : {"game.zip", "game.zip.part", "game.zip.part.url"})
      EXPECT_FALSE(fs::exists(folder() / leftover)) << c.name << ": " << leftover;
  }
}

}  // namespace
}  // namespace ql

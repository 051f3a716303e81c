// The resumable transfer against the stand-in's archive: resume, answers, faults, digests and progress.
#include "commands/utils/extract_zip/transfer/transfer.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "commands/utils/extract_zip/transfer/download_pipeline.hpp"
#include "content_api/content_api_standin.hpp"
#include "lib/operation_flags.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"
#include "tests/support/online/online_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

class Transfer : public testing::Test {
 protected:
  void SetUp() override {
    operation_flags().download_cancelled = false;
    fs::create_directories(folder());
  }
  void TearDown() override { operation_flags().download_cancelled = false; }

  fs::path folder() const { return tmp.path() / "stable"; }
  fs::path part() const { return folder() / "game.zip.part"; }
  fs::path url_file() const { return folder() / "game.zip.part.url"; }
  std::string archive() const { return server.game_archive("release"); }
  std::string sha() const { return server.game_sha256("release"); }

  Result<void> run(std::optional<std::string> digest) {
    return transfer_archive(*app, kUrl, part(), url_file(), digest);
  }
  Result<void> run() { return run(sha()); }
  // Leaves an earlier transfer's part file of `bytes` and the URL file naming `url`.
  void leave_part(const std::string& bytes, const std::string& url = kUrl) {
    test::write_file(part(), bytes);
    test::write_file(url_file(), url);
  }
  std::vector<std::optional<std::string>> ranges_sent() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : server.requests()) out.push_back(r.header("range"));
    return out;
  }
  std::vector<nlohmann::json> events(const std::string& name) const { return test::payloads(*app, name); }

  // Runs a transfer on a thread of its own to its end. Should the stand-in write more than kFillerBound
  // filler bytes first (or two minutes pass), the download is cancelled and nothing is given: the guard
  // turns a download that never ends into a failure, and times nothing.
  std::optional<Result<void>> run_guarded(const std::function<Result<void>()>& transfer) {
    const std::uint64_t before = server.filler_bytes_sent();
    auto running = std::async(std::launch::async, transfer);
    const auto ended = [&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    test::eventually([&] { return ended() || server.filler_bytes_sent() - before > kFillerBound; },
                     std::chrono::minutes(2));
    if (!ended()) {
      operation_flags().download_cancelled = true;
      running.wait();
      operation_flags().download_cancelled = false;
      return std::nullopt;
    }
    return running.get();
  }
  // What the client may have left unread in the loopback connection's buffers, with room to spare; a
  // client that reads an endless body goes past it within a second.
  static constexpr std::uint64_t kFillerBound = std::uint64_t{64} << 20;

  static constexpr const char* kUrl = "/games/archive/release.zip";
  test::TempDir tmp;
  standin::ContentApiStandin server;
  std::shared_ptr<test::FakeApp> app = test::app_for(server);
};

TEST_F(Transfer, FreshTransferWritesTheArchiveAndTheUrlFile) {
  ASSERT_TRUE(run()) << run().error().message;
  EXPECT_EQ(test::read_file(part()), archive());
  EXPECT_EQ(test::read_file(url_file()), kUrl);
}

TEST_F(Transfer, ResumeTable) {
  struct Case {
    std::string name;
    std::optional<std::string> url_file;  // nothing: no URL file
    std::optional<std::size_t> part;      // bytes of the archive already held; nothing: no part file
    std::optional<std::string> range;     // the Range header expected on the request
  };
  const std::vector<Case> cases = {
      {"matching URL file", kUrl, 1000, "bytes=1000-"},
      {"URL file with a line break", std::string(kUrl) + "\n", 1000, std::nullopt},
      {"URL file of another address", "/games/archive/beta.zip", 1000, std::nullopt},
      {"no URL file", std::nullopt, 1000, std::nullopt},
      {"matching URL file, no part", kUrl, std::nullopt, std::nullopt},
      {"matching URL file, empty part", kUrl, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(part());
    fs::remove(url_file());
    if (c.url_file) test::write_file(url_file(), *c.url_file);
    if (c.part) test::write_file(part(), archive().substr(0, *c.part));
    server.clear_requests();
    const auto got = run();
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(ranges_sent(), std::vector<std::optional<std::string>>{c.range}) << c.name;
    EXPECT_EQ(test::read_file(part()), archive()) << c.name;  // also the digest passed over old and new bytes
    EXPECT_EQ(test::read_file(url_file()), kUrl) << c.name;
  }
}

TEST_F(Transfer, AnswerTable) {
  struct Case {
    std::string name;
    std::string held;  // part file left by an earlier transfer (URL file matching)
    standin::ArchiveFaults faults;
    std::vector<std::optional<std::string>> ranges;
  };
  const std::string half = archive().substr(0, archive().size() / 2);
  const std::vector<Case> cases = {
      {"206 appends", half, {}, {"bytes=" + std::to_string(half.size()) + "-"}},
      {"200 to a Range starts over", half, {.ignore_range = true}, {"bytes=" + std::to_string(half.size()) + "-"}},
      {"416 then 200", archive() + "tail", {}, {"bytes=" + std::to_string(archive().size() + 4) + "-", std::nullopt}},
      // The held file is the whole archive: the 416 names its size, and nothing is fetched again.
      {"416 naming the held size completes", archive(), {}, {"bytes=" + std::to_string(archive().size()) + "-"}},
      {"wrong Content-Range discards the part",
       half,
       {.content_range = "bytes 0-" + std::to_string(archive().size() - 1) + "/" + std::to_string(archive().size())},
       {"bytes=" + std::to_string(half.size()) + "-", std::nullopt}},
  };
  for (const auto& c : cases) {
    leave_part(c.held);
    server.set_archive_faults(c.faults);
    server.clear_requests();
    const auto got = run();
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(ranges_sent(), c.ranges) << c.name;
    EXPECT_EQ(test::read_file(part()), archive()) << c.name;
  }
}

// Without a digest nothing vouches for a kept whole file: a 416 naming its size starts the download over.
TEST_F(Transfer, A416NamingTheHeldSizeWithoutADigestStartsOver) {
  std::string stale = archive();
  stale[stale.size() / 2] ^= 0x5A;  // same size, other bytes
  leave_part(stale);
  server.clear_requests();
  const auto got = run(std::nullopt);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(ranges_sent(),
            (std::vector<std::optional<std::string>>{"bytes=" + std::to_string(archive().size()) + "-", std::nullopt}));
  EXPECT_EQ(test::read_file(part()), archive());
}

// A body past the announced size with its margin ends the transfer there, and a declared length over the
// ceiling or over the folder's free space is refused before any byte is written.
TEST_F(Transfer, SizeBoundsTable) {
  const std::uint64_t size = archive().size();
  struct Case {
    std::string name;
    standin::ArchiveFaults faults;
    std::optional<std::uint64_t> announced;
    AppError error;
    bool bytes_written;
  };
  const std::vector<Case> cases = {
      {"endless body",
       {.no_length = true, .endless = true},
       size,
       app_error(ErrorKind::Server, std::string(kLargerThanAnnounced) + " (" +
                                        std::to_string((download_ceiling(size) + (1 << 20) - 1) >> 20) +
                                        " MiB at most)"),
       true},
      {"declared length over the ceiling",
       {.endless = true, .declared_length = download_ceiling(size) + 1},
       size,
       app_error(ErrorKind::Server, std::string(kLargerThanAnnounced) + " (" +
                                        std::to_string((download_ceiling(size) + (1 << 20) - 1) >> 20) +
                                        " MiB at most)"),
       false},
      {"declared length over the free space",
       {.endless = true, .declared_length = std::uint64_t{1} << 44},
       std::nullopt,
       app_error(ErrorKind::Io, "Not enough free space in"),
       false},
  };
  for (const auto& c : cases) {
    remove_partial_download(part(), url_file());
    server.set_archive_faults(c.faults);
    const auto got = transfer_archive(*app, kUrl, part(), url_file(), sha(), c.announced);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.error.kind) << c.name;
    EXPECT_TRUE(got.error().message.starts_with(c.error.message)) << c.name << ": " << got.error().message;
    if (c.bytes_written) {
      EXPECT_LE(fs::file_size(part()), download_ceiling(size)) << c.name;
      EXPECT_GE(fs::file_size(part()), size) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(part())) << c.name;
      EXPECT_FALSE(fs::exists(url_file())) << c.name;
    }
  }
}

// A body nobody needs is not read on: an error status's text ends at its bound, and a part file held
// whole reads nothing after the 416's head. Each case ends long before the stall limit, the filler the
// stand-in wrote stays bounded, and the next download works.
TEST_F(Transfer, EndlessBodiesNobodyNeedsAreNotRead) {
  const std::string held = "bytes */" + std::to_string(archive().size());
  struct Case {
    std::string name;
    standin::Answer answer;
    std::optional<std::string> kept;  // the part file left from before (URL file matching)
    std::optional<AppError> error;    // nothing: the kept part file is the archive
  };
  const std::vector<Case> cases = {
      {"500",
       {500, {{"Content-Type", "application/json"}}, R"({"error":"BUSY","message":"Later"})", true},
       std::nullopt,
       AppError{ErrorKind::Server, "Server responded with 500", 500, std::nullopt}},
      {"404",
       {404, {{"Content-Type", "text/plain"}}, "not here", true},
       std::nullopt,
       AppError{ErrorKind::Server, "Server responded with 404", 404, std::nullopt}},
      {"500 after a kept part",
       {500, {}, "", true},
       archive().substr(0, 1000),
       AppError{ErrorKind::Server, "Server responded with 500", 500, std::nullopt}},
      {"416 at the kept size", {416, {{"Content-Range", held}}, "", true}, archive(), std::nullopt},
  };
  for (const auto& c : cases) {
    remove_partial_download(part(), url_file());
    if (c.kept) leave_part(*c.kept);
    server.set_answer(kUrl, c.answer);
    const std::uint64_t before = server.filler_bytes_sent();
    const auto got = run_guarded([this] { return run(); });
    ASSERT_TRUE(got) << c.name << ": still reading after " << (server.filler_bytes_sent() - before) << " bytes";
    EXPECT_LE(server.filler_bytes_sent() - before, kFillerBound) << c.name;
    if (c.error) {
      ASSERT_FALSE(*got) << c.name;
      EXPECT_EQ(got->error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(*got) << c.name << ": " << got->error().message;
      EXPECT_EQ(test::read_file(part()), archive()) << c.name;
    }

    server.clear_answer(kUrl);
    remove_partial_download(part(), url_file());
    const auto next = run();
    ASSERT_TRUE(next) << c.name << ", next download: " << next.error().message;
    EXPECT_EQ(test::read_file(part()), archive()) << c.name;
  }
}

// A redirect's body is read only to its bound: an endless one is left there and the redirect followed.
TEST_F(Transfer, AnEndlessRedirectBodyIsLeftAndTheRedirectFollowed) {
  server.set_answer(kUrl, {302, {{"Location", "/games/archive/beta.zip"}}, "moved", true});
  const std::uint64_t before = server.filler_bytes_sent();
  const auto got = run_guarded([this] { return run(server.game_sha256("beta")); });
  ASSERT_TRUE(got) << "still reading after " << (server.filler_bytes_sent() - before) << " bytes";
  ASSERT_TRUE(*got) << got->error().message;
  EXPECT_LE(server.filler_bytes_sent() - before, kFillerBound);
  EXPECT_EQ(test::read_file(part()), server.game_archive("beta"));
}

// With no length declared the body is measured against the folder's free space as it grows, and the
// download stops while the margin is still free. The free space is the test's: a disk of the margin
// and 8 MiB, less what the part file holds.
TEST_F(Transfer, ABodyOfNoDeclaredLengthStopsWhileTheMarginIsFree) {
  server.set_archive_faults({.no_length = true, .endless = true});
  const std::uint64_t disk = kFreeSpaceMargin + (std::uint64_t{8} << 20);
  const auto free_now = [this, disk]() -> std::uint64_t {
    std::error_code ec;
    const auto held = fs::file_size(part(), ec);
    return ec ? disk : disk - std::min<std::uint64_t>(disk, held);
  };
  TransferSeams seams;
  seams.free_space = [&](const fs::path& folder) -> std::expected<std::uint64_t, std::error_code> {
    EXPECT_EQ(folder, this->folder());
    return free_now();
  };
  const auto got =
      run_guarded([&] { return transfer_archive(*app, kUrl, part(), url_file(), sha(), std::nullopt, seams); });
  ASSERT_TRUE(got) << "still writing with " << free_now() << " bytes free";
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().kind, ErrorKind::Io);
  EXPECT_TRUE(got->error().message.starts_with("Not enough free space in " + folder().string() +
                                               ": the archive is larger than "))
      << got->error().message;
  EXPECT_GT(free_now(), kFreeSpaceMargin / 2);
  EXPECT_GE(fs::file_size(part()), archive().size());  // it went on while there was room
}

TEST(TransferCeiling, AnnouncedSizeWithItsMarginOrTheFixedOne) {
  EXPECT_EQ(download_ceiling(std::nullopt), kFixedDownloadCeiling);
  EXPECT_EQ(download_ceiling(0), kFixedDownloadCeiling);
  EXPECT_EQ(download_ceiling(std::uint64_t{4} << 20), (std::uint64_t{5} << 20) + (std::uint64_t{16} << 20));
  EXPECT_EQ(download_ceiling(std::uint64_t{1} << 50), kFixedDownloadCeiling + kFixedDownloadCeiling / 4 + (16 << 20));
}

// The part file's re-hash may take longer than the stall limit: the wait for the body starts after it.
TEST_F(Transfer, ARehashSlowerThanTheStallLimitIsNoStall) {
  app->timings_mut().download_stall_limit = Millis(1'500);
  const std::string half = archive().substr(0, archive().size() / 2);
  leave_part(half);
  server.set_archive_faults({.body_delay = std::chrono::milliseconds(2'500)});
  TransferSeams seams;
  seams.after_pipeline_start = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2'000)); };
  const auto got = transfer_archive(*app, kUrl, part(), url_file(), sha(), std::nullopt, seams);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(test::read_file(part()), archive());
}

TEST_F(Transfer, A416WithoutRangeIsAServerError) {
  server.set_answer(kUrl, {416, {}, ""});
  const auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (AppError{ErrorKind::Server, "Server responded with 416", 416, std::nullopt}));
}

TEST_F(Transfer, NoDeclaredLengthReportsZeroAndSkipsTheCompletenessCheck) {
  server.set_archive_faults({.no_length = true});
  ASSERT_TRUE(run());
  EXPECT_EQ(test::read_file(part()), archive());
  const auto percents = events("download-progress");
  ASSERT_FALSE(percents.empty());
  for (const auto& p : percents) EXPECT_EQ(p, 0);
}

TEST_F(Transfer, ACutBodyKeepsBothFilesAndTheNextTransferResumes) {
  server.set_archive_faults({.cut_after = 5000});
  const auto cut = run();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), network_error("Download interrupted (incomplete file)"));
  EXPECT_EQ(test::read_file(part()), archive().substr(0, 5000));
  EXPECT_EQ(test::read_file(url_file()), kUrl);

  server.set_archive_faults({});
  server.clear_requests();
  ASSERT_TRUE(run());
  EXPECT_EQ(ranges_sent(), std::vector<std::optional<std::string>>{"bytes=5000-"});
  EXPECT_EQ(test::read_file(part()), archive());
}

// Signed download addresses run longer than a few KiB: the URL file keeps them, and the part resumes.
TEST_F(Transfer, ALongSignedAddressResumes) {
  const std::string signed_url = std::string(kUrl) + "?signature=" + std::string(6000, 'S');
  server.set_archive_faults({.cut_after = 5000});
  ASSERT_FALSE(transfer_archive(*app, signed_url, part(), url_file(), sha()));
  EXPECT_EQ(test::read_file(url_file()), signed_url);

  server.set_archive_faults({});
  server.clear_requests();
  const auto resumed = transfer_archive(*app, signed_url, part(), url_file(), sha());
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(ranges_sent(), std::vector<std::optional<std::string>>{"bytes=5000-"});
  EXPECT_EQ(test::read_file(part()), archive());
}

// A link at the URL file's name is removed like any other odd file: the download neither fails on it
// nor writes through it, and a part it seemed to vouch for is not resumed.
TEST_F(Transfer, ALinkAtTheUrlFileIsReplacedByTheFile) {
  const fs::path players = tmp.path() / "players.txt";
  struct Case {
    std::string name;
    fs::path target;
  };
  for (const auto& c :
       std::vector<Case>{{"dangling", tmp.path() / "nowhere"}, {"to a file naming the address", players}}) {
    fs::remove(url_file());
    test::write_file(players, kUrl);
    test::write_file(part(), archive().substr(0, 1000));
    fs::create_symlink(c.target, url_file());
    server.clear_requests();
    const auto got = run();
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(ranges_sent(), std::vector<std::optional<std::string>>{std::nullopt}) << c.name;
    EXPECT_EQ(test::read_file(part()), archive()) << c.name;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(url_file()))) << c.name;
    EXPECT_EQ(test::read_file(url_file()), kUrl) << c.name;
    EXPECT_EQ(test::read_file(players), kUrl) << c.name;
    EXPECT_FALSE(fs::exists(tmp.path() / "nowhere")) << c.name;
  }
}

TEST_F(Transfer, StallsBeforeTheHeadAndMidBodyEndWithinTheScaledLimit) {
  app->timings_mut().download_stall_limit = Millis(300);
  for (const auto& faults :
       {standin::ArchiveFaults{.stall_before_head = true}, standin::ArchiveFaults{.stall_after = 5000}}) {
    fs::remove(part());
    server.set_archive_faults(faults);
    const auto got = run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), network_error("Download stalled (no data received)"));
  }
  EXPECT_EQ(test::read_file(part()), archive().substr(0, 5000));
}

TEST_F(Transfer, ACancelIsNoticedWhileTheServerSaysNothing) {
  server.set_archive_faults({.stall_before_head = true});
  auto transfer = std::async(std::launch::async, [this] { return run(); });
  ASSERT_TRUE(test::eventually([&] { return server.request_count(kUrl) == 1; }));
  operation_flags().download_cancelled = true;
  ASSERT_EQ(transfer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(transfer.get().error(), app_error(ErrorKind::Cancelled, "Download cancelled"));
}

// A cancel is seen before the answer arrives, so not one body byte reaches the part file.
TEST_F(Transfer, ACancelBeforeTheFirstChunkWritesNoByte) {
  operation_flags().download_cancelled = true;
  EXPECT_EQ(run().error(), app_error(ErrorKind::Cancelled, "Download cancelled"));
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(url_file()));
}

TEST_F(Transfer, DigestMismatchIsCorruptedAndNoDigestSkipsTheCheck) {
  EXPECT_EQ(run(std::string(64, '0')).error(),
            app_error(ErrorKind::Corrupted, "The downloaded archive does not match its checksum"));
  fs::remove(part());
  EXPECT_TRUE(run(std::nullopt));
}

TEST_F(Transfer, StatusFailuresCarryTheApiError) {
  server.set_answer(kUrl, {404, {{"Content-Type", "application/json"}}, R"({"error":"NO_FILE","message":"Gone"})"});
  EXPECT_EQ(run().error(), (AppError{ErrorKind::Server, "Gone", 404, "NO_FILE"}));
}

TEST_F(Transfer, AddressTable) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://cdn.example.com/game.zip", true},
      {"HTTPS://cdn.example.com/g.zip", true},
      {"http://127.0.0.1:1/g.zip", true},
      {"http://[::1]:1/g.zip", true},
      {"http://localhost/g.zip", true},
      {"http://LocalHost/g.zip", true},
      {"http://cdn.example.com/g.zip", false},
      {"http://127.0.0.2/g.zip", false},
      {"http://localhost.example.com/", false},
      {"ftp://cdn.example.com/g.zip", false},
      {"file:///etc/passwd", false},
      {"HTTP://127.0.0.1:1/g.zip", true},
      {"Http://LOCALHOST/g.zip", true},
      {"HTTP://cdn.example.com/g.zip", false},
      {"FILE:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:,not-a-zip", false},
      {"localhost:8080/g.zip", false},
      {"http://[::1]/g.zip", true},
      {"http://user@localhost:1/g.zip", true},
      {"http://localhost@cdn.example.com/g.zip", false},
      {"http://localhost.:1/g.zip", false},
  };
  for (const auto& c : cases) {
    const auto got = check_download_address(c.url);
    if (c.allowed) {
      EXPECT_TRUE(got) << c.url;
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error(), app_error(ErrorKind::InvalidOption, "Only https download addresses are allowed")) << c.url;
    }
  }
  // An http(s) address the reader refuses is the network failure its request would have been.
  for (const std::string broken : {"https://cdn.example.com:99999/g.zip?token=x", "HTTPS://a@b@cdn.example.com/"}) {
    const auto got = check_download_address(broken);
    ASSERT_FALSE(got) << broken;
    EXPECT_EQ(got.error().kind, ErrorKind::Network) << broken;
    EXPECT_NE(got.error().message.find("URL rejected: "), std::string::npos) << got.error().message;
    EXPECT_EQ(got.error().message.find("token"), std::string::npos) << got.error().message;
  }
  // Refused before any request, and a redirect keeps the rule.
  EXPECT_EQ(transfer_archive(*app, "http://cdn.example.com/g.zip", part(), url_file(), std::nullopt).error().kind,
            ErrorKind::InvalidOption);
  server.set_answer(kUrl, {302, {{"Location", "http://cdn.example.com/g.zip"}}, ""});
  EXPECT_EQ(run().error(), app_error(ErrorKind::InvalidOption, "Only https download addresses are allowed"));
  server.set_answer(kUrl, {302, {{"Location", "/games/archive/beta.zip"}}, ""});
  ASSERT_TRUE(run(server.game_sha256("beta")));
  EXPECT_EQ(test::read_file(part()), server.game_archive("beta"));
  server.clear_answer(kUrl);

  // The page's address is judged whole, whatever the letter case of its scheme: never appended to the
  // API base as a path.
  for (const std::string other : {"file:///etc/passwd", "javascript:alert(1)", "Ftp://cdn.example.com/g.zip"}) {
    EXPECT_EQ(transfer_archive(*app, other, part(), url_file(), std::nullopt).error(),
              app_error(ErrorKind::InvalidOption, "Only https download addresses are allowed"))
        << other;
  }
  server.clear_requests();
  const std::string shouted = "HTTP://" + server.base_url().substr(7) + kUrl;
  ASSERT_TRUE(transfer_archive(*app, shouted, part(), url_file(), sha())) << shouted;
  EXPECT_EQ(test::read_file(part()), archive());
  EXPECT_EQ(server.request_count(kUrl), 1u);
}

TEST(TransferDigest, Table) {
  const std::string hex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::pair<std::string, bool>> cases = {
      {hex, true},
      {upper, true},
      {"  " + hex + "\r\n", true},
      {"\xC2\xA0" + hex, true},
      {"", false},
      {"   ", false},
      {hex.substr(1), false},
      {hex + "0", false},
      {hex.substr(0, 63) + "9", false},
      {hex.substr(0, 32) + " " + hex.substr(33), false},
  };
  for (const auto& [expected, match] : cases)
    EXPECT_EQ(digest_matches(hex, expected), match) << "\"" << expected << "\"";
}

// Keeps what passes through it, so a test can see the stream arrive unchanged.
class KeepSink final : public DownloadSink {
 public:
  explicit KeepSink(std::string& kept) : kept_(kept) {}
  Result<void> start(const SinkStart&) override { return {}; }
  Result<void> write(std::span<const std::byte> chunk) override {
    kept_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  }
  Result<void> finish() override { return {}; }
  void abort() noexcept override {}

 private:
  std::string& kept_;
};

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

// The digest is taken on its own thread in blocks: sizes around the block edges, a stream longer than
// all blocks together, uneven chunks and held bytes must all give the one-shot digest.
TEST(TransferDigest, StreamedDigestEqualsTheWholeFilesDigest) {
  struct Case {
    std::size_t size;
    std::size_t held;   // bytes already on disk, read back first
    std::size_t chunk;  // the stream's chunk size
  };
  const std::vector<Case> cases = {
      {0, 0, 1},
      {kHashBlockSize, 0, kHashBlockSize},
      {kHashBlockSize + 1, 0, 4096},
      {kHashBlockSize * (kHashBlocks + 3) + 17, 0, 65'537},
      {kHashBlockSize * (kHashBlocks + 1) + 5, kHashBlockSize + 3, 262'144},
      {5'000, 1'234, 1},
  };
  test::TempDir tmp;
  std::mt19937 rng(13);
  for (const auto& c : cases) {
    std::string bytes(c.size, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const fs::path held = tmp.path() / "held";
    test::write_file(held, bytes.substr(0, c.held));
    const std::string label = std::to_string(c.size) + " bytes, " + std::to_string(c.held) + " held";
    for (const bool wrong : {false, true}) {
      std::string kept;
      std::string expected = sha256_of(bytes);
      if (wrong) expected[0] = expected[0] == '0' ? '1' : '0';
      Sha256Validator sink(std::make_unique<KeepSink>(kept), held, expected);
      ASSERT_TRUE(sink.start(SinkStart{c.held, c.size})) << label;
      for (std::size_t at = c.held; at < c.size; at += c.chunk) {
        const std::string_view piece = std::string_view(bytes).substr(at, c.chunk);
        ASSERT_TRUE(sink.write(std::as_bytes(std::span(piece.data(), piece.size())))) << label;
      }
      const auto finished = sink.finish();
      EXPECT_EQ(kept, bytes.substr(c.held)) << label;
      if (wrong) {
        ASSERT_FALSE(finished) << label;
        EXPECT_EQ(finished.error().kind, ErrorKind::Corrupted) << label;
      } else {
        EXPECT_TRUE(finished) << label;
        EXPECT_EQ(sink.hex_digest(), sha256_of(bytes)) << label;
      }
    }
  }
}

// The part file gathers chunks into large writes: every pattern of chunk sizes around the write size
// must give the exact bytes, both when finished and when the stream stops early (then resumed).
TEST(TransferPartFile, GatheredWritesKeepEveryByteFinishedOrAborted) {
  const std::vector<std::vector<std::size_t>> patterns = {
      {1, 16'384, 16'384, 7},
      {kPartWriteSize - 1, 2, kPartWriteSize - 1},
      {kPartWriteSize, kPartWriteSize},
      {3, kPartWriteSize * 2 + 5, 16'384},
  };
  test::TempDir tmp;
  std::mt19937 rng(7);
  const fs::path path = tmp.path() / "game.zip.part";
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    std::string bytes;
    for (const std::size_t n : patterns[p])
      for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng());
    for (const bool early : {false, true}) {
      const std::string label = "pattern " + std::to_string(p) + (early ? ", aborted" : ", finished");
      fs::remove(path);
      std::size_t at = 0;
      {
        PartFileSink sink(path);
        ASSERT_TRUE(sink.start(SinkStart{0, 0})) << label;
        // Aborted: the last chunk comes in a second stream that resumes after the first.
        const std::size_t first = early ? patterns[p].size() - 1 : patterns[p].size();
        for (std::size_t c = 0; c < first; ++c) {
          ASSERT_TRUE(sink.write(std::as_bytes(std::span(bytes.data() + at, patterns[p][c])))) << label;
          at += patterns[p][c];
        }
        if (!early) {
          ASSERT_TRUE(sink.finish()) << label;
        } else {
          sink.abort();
          EXPECT_EQ(test::read_file(path), bytes.substr(0, at)) << label;
        }
      }
      if (early) {
        PartFileSink resumed(path);
        ASSERT_TRUE(resumed.start(SinkStart{at, bytes.size()})) << label;
        ASSERT_TRUE(resumed.write(std::as_bytes(std::span(bytes.data() + at, bytes.size() - at)))) << label;
        ASSERT_TRUE(resumed.finish()) << label;
      }
      EXPECT_EQ(test::read_file(path), bytes) << label;
    }
  }
}

TEST(TransferDigest, AnAbortMidStreamReleasesTheHashingAndCanStartAgain) {
  test::TempDir tmp;
  const std::string bytes(kHashBlockSize * (kHashBlocks + 2), 'q');
  std::string kept;
  Sha256Validator sink(std::make_unique<KeepSink>(kept), tmp.path() / "held", sha256_of(bytes));
  ASSERT_TRUE(sink.start(SinkStart{0, bytes.size()}));
  ASSERT_TRUE(sink.write(std::as_bytes(std::span(bytes.data(), bytes.size() / 2))));
  sink.abort();
  kept.clear();
  ASSERT_TRUE(sink.start(SinkStart{0, bytes.size()}));
  ASSERT_TRUE(sink.write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  EXPECT_TRUE(sink.finish());
  EXPECT_EQ(sink.hex_digest(), sha256_of(bytes));
}

TEST(TransferProgress, PercentAndMebibyteTables) {
  struct Percent {
    std::uint64_t downloaded, total;
    int percent;
  };
  for (const auto& c : std::vector<Percent>{
           {0, 0, 0}, {500, 0, 0}, {0, 1000, 0}, {999, 1000, 99}, {1000, 1000, 99}, {1500, 1000, 99}, {505, 1000, 50}})
    EXPECT_EQ(download_percent(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total;
  struct Mebibytes {
    std::uint64_t bytes;
    double mb;
  };
  for (const auto& c : std::vector<Mebibytes>{
           {1'048'576, 1.0}, {1'572'864, 1.5}, {5'000'000, 4.77}, {5'242, 0.0}, {5'243, 0.01}, {0, 0.0}})
    EXPECT_EQ(downloaded_mebibytes(c.bytes), c.mb) << c.bytes;
}

TEST_F(Transfer, ProgressCountsResumedBytesAndEndsWithAFinalReport) {
  app->timings_mut().download_progress_interval = Millis(0);
  leave_part(archive().substr(0, 1'000));
  ASSERT_TRUE(run());
  const auto mb = events("downloaded-mb");
  ASSERT_GE(mb.size(), 2u);  // at least one chunk report and the final one
  EXPECT_EQ(mb.back(), downloaded_mebibytes(archive().size()));
  EXPECT_EQ(events("download-progress").back(), 99);
}

}  // namespace
}  // namespace ql

// The self-updater against a loopback HTTPS server trusted through a test certificate authority: the
// check's answers, and the download and install of a signed package over a target file.
#include "shell/updater/updater.hpp"

#ifndef _WIN32
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <set>

#include "lib/fd.hpp"
#include "platform/tls_trust.hpp"
#include "signing.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/online/listed_roots.hpp"
#include "tests/support/online/tls_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::shell::updater {
namespace {

using test::TlsResponse;

class UpdaterTest : public ::testing::Test {
 public:
  UpdaterTest() : server_(dir_ / "ca.pem") {
    settings_.endpoint = server_.url("/launcher/updater.json");
    settings_.current_version = "0.7.1";
    settings_.target = "linux-x86_64";
    settings_.ca_file = dir_ / "ca.pem";
    settings_.connect_timeout = Millis(5'000);
    settings_.stall_timeout = Millis(30'000);
    settings_.flags = &flags_;
  }

  void serve_manifest(std::string body, int status = 200) {
    server_.route("/launcher/updater.json", {status, {}, std::move(body)});
  }

  test::TempDir dir_;
  test::TlsServer server_;
  OperationFlags flags_;
  Settings settings_;
};

struct CheckCase {
  const char* name;
  int status;
  std::string body;      // "{url}" stands for the package address of the server
  const char* version;   // the offered version, or null
  const char* url_path;  // the package path the update names
  const char* error;     // a part of the failure text, or null
};

std::string manifest(const std::string& version, const std::string& rest = "") {
  return R"({"version": ")" + version + R"(", "notes": "Fixes", "pub_date": "2026-10-03T10:00:00Z",)" +
         R"("platforms": {"linux-x86_64": {"url": "{url}/linux.bin", "signature": "c2ln"}})" + rest + "}";
}

const CheckCase kCheckCases[] = {
    {"NoContent", 204, "", nullptr, nullptr, nullptr},
    {"SameVersion", 200, manifest("0.7.1"), nullptr, nullptr, nullptr},
    {"OlderVersion", 200, manifest("0.7.0"), nullptr, nullptr, nullptr},
    {"PreReleaseOfTheRunningVersion", 200, manifest("0.7.1-rc.1"), nullptr, nullptr, nullptr},
    {"LeadingV", 200, manifest("v0.7.2"), "v0.7.2", "/linux.bin", nullptr},
    {"PreReleaseOfANewerVersion", 200, manifest("0.8.0-rc.1"), "0.8.0-rc.1", "/linux.bin", nullptr},
    {"TenIsMoreThanNine", 200, manifest("0.10.0"), "0.10.0", "/linux.bin", nullptr},
    {"PlatformKeyWins", 200, manifest("0.7.2", R"(, "url": "{url}/top.bin", "signature": "c2ln")"), "0.7.2",
     "/linux.bin", nullptr},
    {"TopLevelFallback", 200,
     R"({"version": "0.7.2", "url": "{url}/top.bin", "signature": "c2ln",
         "platforms": {"windows-x86_64": {"url": "{url}/win.bin", "signature": "c2ln"}}})",
     "0.7.2", "/top.bin", nullptr},
    {"NoPackage", 200, R"({"version": "0.7.2", "platforms": {"windows-x86_64": {"url": "x", "signature": "y"}}})",
     nullptr, nullptr, "offers no package for linux-x86_64"},
    {"NoPackageButNothingNewer", 200, R"({"version": "0.7.1"})", nullptr, nullptr, nullptr},
    {"DuplicateKey", 200, R"({"version": "0.7.2", "version": "0.7.3", "url": "u", "signature": "s"})", nullptr, nullptr,
     "duplicate field `version`"},
    {"NotSemantic", 200, R"({"version": "0.7", "url": "u", "signature": "s"})", nullptr, nullptr,
     "not a semantic version"},
    {"PlatformEntryWithoutSignature", 200, R"({"version": "0.7.2", "platforms": {"linux-x86_64": {"url": "u"}}})",
     nullptr, nullptr, "missing field `signature`"},
    {"ByteOrderMark", 200, "\xEF\xBB\xBF" + manifest("0.7.2"), nullptr, nullptr, "the update manifest is invalid"},
    {"ServerError", 500, "oops", nullptr, nullptr, "answered status 500"},
    {"OverSixtyFourKiB", 200, manifest("0.7.2", R"(, "pad": ")" + std::string(64 * 1024, 'x') + "\""), nullptr, nullptr,
     "larger than the limit of 65536 bytes"},
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckTest : public UpdaterTest, public ::testing::WithParamInterface<CheckCase> {};

std::string with_url(std::string text, const std::string& base) {
  for (auto at = text.find("{url}"); at != std::string::npos; at = text.find("{url}")) text.replace(at, 5, base);
  return text;
}

TEST_P(CheckTest, Answer) {
  const CheckCase& c = GetParam();
  const std::string base = server_.url("");
  serve_manifest(with_url(c.body, base), c.status);
  auto answer = check_for_update(settings_, Millis(10'000));
  if (c.error) {
    ASSERT_FALSE(answer) << c.name;
    EXPECT_NE(answer.error().find(c.error), std::string::npos) << answer.error();
    return;
  }
  ASSERT_TRUE(answer) << answer.error();
  if (!c.version) {
    EXPECT_FALSE(*answer) << (*answer)->version;
    return;
  }
  ASSERT_TRUE(*answer);
  EXPECT_EQ((*answer)->version, c.version);
  EXPECT_EQ((*answer)->current_version, "0.7.1");
  EXPECT_EQ((*answer)->url, base + c.url_path);
  EXPECT_EQ((*answer)->signature, "c2ln");
}

INSTANTIATE_TEST_SUITE_P(Manifests, CheckTest, ::testing::ValuesIn(kCheckCases), ql::test::case_name);

TEST_F(UpdaterTest, CheckReadsNotesAndDate) {
  serve_manifest(with_url(manifest("0.7.2"), server_.url("")));
  auto answer = check_for_update(settings_, Millis(10'000));
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->body, "Fixes");
  EXPECT_EQ((*answer)->date, "2026-10-03T10:00:00Z");
}

TEST_F(UpdaterTest, HttpEndpointIsRefusedWithoutARequest) {
  serve_manifest(manifest("0.7.2"));
  for (std::string endpoint :
       {"http://127.0.0.1:9/launcher/updater.json", "ftp://127.0.0.1/updater.json", "updater.json"}) {
    settings_.endpoint = endpoint;
    auto answer = check_for_update(settings_, Millis(10'000));
    ASSERT_FALSE(answer) << endpoint;
    EXPECT_NE(answer.error().find("must be an https URL"), std::string::npos) << answer.error();
  }
  EXPECT_EQ(server_.total_requests(), 0);
}

TEST_F(UpdaterTest, UntrustedServerIsRefused) {
  serve_manifest(manifest("0.7.2"));
  settings_.ca_file.reset();  // the system's certificates do not know the test authority
  settings_.system_trust = platform::make_tls_trust();
  auto answer = check_for_update(settings_, Millis(10'000));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
}

// The updater's check takes the system's certificates from the handle it runs for.
TEST_F(UpdaterTest, TheSystemsCertificatesAreThoseOfTheHandlesTrust) {
  serve_manifest(with_url(manifest("0.7.2"), server_.url("")));
  settings_.ca_file.reset();
  const auto updater = std::make_shared<Updater>(settings_);
  struct Case {
    const char* label;
    std::shared_ptr<platform::TlsTrust> trust;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the platform's", platform::make_tls_trust(), false},
      {"none", nullptr, false},
      {"a trust that lists the server's authority",
       std::make_shared<test::ListedRoots>(std::vector{test::read_all(dir_ / "ca.pem")}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto app = std::make_shared<test::FakeApp>();
    app->capabilities().tls_trust = c.trust;
    test::ReplySlot slot;
    updater->check(app, Millis(10'000), slot.resolver());
    const auto reply = slot.wait();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->ok, c.trusted) << reply->value.dump();
    if (c.trusted) {
      EXPECT_EQ(reply->value["version"], "0.7.2");
    } else {
      EXPECT_NE(reply->value.dump().find("certificate"), std::string::npos) << reply->value.dump();
    }
  }
  EXPECT_EQ(server_.requests("/launcher/updater.json"), 1);
}

TEST_F(UpdaterTest, SilentServerTimesOut) {
  server_.route("/launcher/updater.json", {200, {}, "", true});
  auto answer = check_for_update(settings_, Millis(300));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("imed out"), std::string::npos) << answer.error();
}

// --- download and install ---

class InstallTest : public UpdaterTest {
 public:
  InstallTest() : key_(test::make_key_pair(dir_.path(), "launcher")) {
    std::filesystem::create_directory(app_dir_);
    test::write_bytes(target_, "old launcher");
#ifndef _WIN32
    ::chmod(target_.c_str(), 0755);
#endif
    settings_.pubkey = key_.pubkey;
    settings_.install_target = target_;
    package_.assign(200'000, '\0');
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>(i * 7 + i / 251);
  }

  // Serves `bytes` at /package.bin and answers the update that names it, signed over `signed_bytes`.
  Update offer(const std::string& bytes, const std::string& signed_bytes,
               const std::string& comment = "version:0.7.2") {
    const auto file = dir_ / "signed.bin";
    test::write_bytes(file, signed_bytes);
    server_.route("/package.bin", {200, {}, bytes});
    return Update{"0.7.2",
                  "0.7.1",
                  std::nullopt,
                  std::nullopt,
                  server_.url("/package.bin"),
                  test::sign_file(key_, file, comment)};
  }

  Outcome<std::filesystem::path> install(const Update& update) {
    Progress progress;
    progress.started = [this](std::optional<std::uint64_t> length) { steps_.push_back("Started"), length_ = length; };
    progress.piece = [this](std::size_t piece) {
      if (steps_.empty() || steps_.back() != "Progress") steps_.push_back("Progress");
      received_ += piece;
    };
    progress.finished = [this] { steps_.push_back("Finished"); };
    return download_and_install(settings_, update, progress);
  }

  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app_dir_))
      names.insert(entry.path().filename().string());
    return names;
  }

  void expect_untouched() const {
    EXPECT_EQ(test::read_bytes(target_), "old launcher");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
    EXPECT_EQ(folder_entries(), std::set<std::string>{"quillomarch-launcher"});
  }

  test::KeyPair key_;
  std::filesystem::path app_dir_ = dir_ / "app";
  std::filesystem::path target_ = app_dir_ / "quillomarch-launcher";
  std::string package_;
  std::vector<std::string> steps_;
  std::optional<std::uint64_t> length_;
  std::uint64_t received_ = 0;
};

// Windows has no modes: there the replacement is the whole check.
TEST_F(InstallTest, GoodPackageReplacesTheTarget) {
#ifndef _WIN32
  ::chmod(target_.c_str(), 0700);
#endif
  auto installed = install(offer(package_, package_));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, target_);
  EXPECT_EQ(test::read_bytes(target_), package_);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
  EXPECT_EQ(folder_entries(), std::set<std::string>{"quillomarch-launcher"});
  EXPECT_EQ(steps_, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(length_, package_.size());
  EXPECT_EQ(received_, package_.size());
}

struct BadInstallCase {
  const char* name;
  std::function<Update(InstallTest&)> offer;
  const char* error;
};

void PrintTo(const BadInstallCase& c, std::ostream* os) { *os << c.name; }

class BadInstallTest : public InstallTest, public ::testing::WithParamInterface<BadInstallCase> {};

const BadInstallCase kBadInstalls[] = {
    {"TamperedPackage",
     [](InstallTest& t) {
       auto& s = t;
       std::string served = s.package_;
       served[5000] ^= 0x20;
       return s.offer(served, s.package_);
     },
     "the package's signature does not verify"},
    {"SignedForAnotherVersion",
     [](InstallTest& t) {
       auto& s = t;
       return s.offer(s.package_, s.package_, "version:0.7.1");
     },
     "does not name version 0.7.2"},
    {"HttpPackage",
     [](InstallTest& t) {
       auto& s = t;
       Update u = s.offer(s.package_, s.package_);
       u.url = "http://127.0.0.1:9/package.bin";
       return u;
     },
     "must come over https"},
    {"RedirectToHttp",
     [](InstallTest& t) {
       auto& s = t;
       Update u = s.offer(s.package_, s.package_);
       s.server_.route("/moved.bin", {302, {{"Location", "http://127.0.0.1:9/package.bin"}}, ""});
       u.url = s.server_.url("/moved.bin");
       return u;
     },
     "cannot fetch"},
    {"LargerThanTheLimit",
     [](InstallTest& t) {
       auto& s = t;
       Update u = s.offer(s.package_, s.package_);
       s.server_.route("/package.bin", {200, {{"Content-Length", std::to_string(kMaxPackageBytes + 1)}}, "x"});
       return u;
     },
     "larger than the limit"},
    {"MissingPackage",
     [](InstallTest& t) {
       auto& s = t;
       Update u = s.offer(s.package_, s.package_);
       u.url = s.server_.url("/nothing.bin");
       return u;
     },
     "answered status 404"},
};

TEST_P(BadInstallTest, LeavesTheTargetUntouched) {
  const BadInstallCase& c = GetParam();
  auto installed = install(c.offer(*this));
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
  expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(Packages, BadInstallTest, ::testing::ValuesIn(kBadInstalls), ql::test::case_name);

#ifndef _WIN32
// A folder's mode keeps writers out on POSIX only (Windows ignores a folder's read-only attribute). Root
// writes anywhere, so the install runs with another file-system identity for this thread only.
class AsNobody {
 public:
  AsNobody() : root_(::geteuid() == 0) {
    if (root_) ::setfsuid(65534);
  }
  ~AsNobody() {
    if (root_) ::setfsuid(0);
  }

 private:
  bool root_;
};

TEST_F(InstallTest, ReadOnlyFolderChangesNothingAndFetchesNothing) {
  const Update update = offer(package_, package_);
  ::chmod(app_dir_.c_str(), 0555);
  Outcome<std::filesystem::path> installed = std::unexpected(std::string());
  {
    AsNobody nobody;
    installed = install(update);
  }
  ::chmod(app_dir_.c_str(), 0755);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("cannot write the update into " + app_dir_.string()), std::string::npos)
      << installed.error();
  expect_untouched();
  EXPECT_EQ(server_.requests("/package.bin"), 0);
  EXPECT_TRUE(steps_.empty());
}
#endif

// One byte now and then never trips the stall limit; the least average rate ends the download.
TEST_F(InstallTest, ADripFedPackageFailsOnceItsRateCounts) {
  const Update update = offer(package_, package_);
  server_.route("/package.bin", {200, {}, package_, false, std::chrono::milliseconds(50)});
  settings_.rate_grace = Millis(200);
  settings_.min_average_rate = 1'000;
  auto installed = install(update);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("the download is too slow"), std::string::npos) << installed.error();
  EXPECT_NE(installed.error().find("less than 1000 bytes a second"), std::string::npos) << installed.error();
  expect_untouched();
}

// Burst first, then a drip below the least rate: the bytes sent early buy no time, so the download fails
// within a window of the drip, long before its average falls below the rate.
TEST_F(InstallTest, ADripAfterABurstFailsWithinItsWindow) {
  const std::string package = package_.substr(0, 50'000);
  const Update update = offer(package, package);
  TlsResponse served{200, {}, package, false, std::chrono::milliseconds(20)};
  served.drip_from = 40'000;
  served.drip_piece = 10;  // 500 bytes a second
  server_.route("/package.bin", served);
  settings_.rate_grace = Millis(1'000);
  settings_.min_average_rate = 1'000;
  auto installed = install(update);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("the download is too slow"), std::string::npos) << installed.error();
  expect_untouched();
}

// A download that keeps above the least rate still ends at the overall cap.
TEST_F(InstallTest, TheWholeDownloadEndsAtItsCap) {
  const Update update = offer(package_, package_);
  TlsResponse served{200, {}, package_, false, std::chrono::milliseconds(100)};
  served.drip_piece = 1'000;  // 10 KB a second: 20 s for the package
  server_.route("/package.bin", served);
  settings_.min_average_rate = 1'000;
  settings_.package_time_cap = Millis(1'000);
  auto installed = install(update);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("took longer than its limit of 1 s"), std::string::npos) << installed.error();
  expect_untouched();
}

// A killed launcher leaves its private package file beside the executable: the next start removes it,
// and so does the next install; a file an install still holds, a fresh one (another launcher's install
// may be about to lock it), a link or another name stays.
TEST_F(InstallTest, StalePackageFilesGoAtStartUpAndBeforeAnInstall) {
  const auto stale = app_dir_ / ".quillomarch-launcher.update-a1B2c3";
  const auto held = app_dir_ / ".quillomarch-launcher.update-heldXX";
  const auto fresh = app_dir_ / ".quillomarch-launcher.update-fresh0";
  const auto link = app_dir_ / ".quillomarch-launcher.update-link00";
  const auto other = app_dir_ / ".quillomarch-launcher.update-longer1";
  const auto leave_stale = [&] {
    test::write_bytes(stale, "half a package");
    std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
  };
  leave_stale();
  test::write_bytes(held, "an install of another launcher");
  test::write_bytes(fresh, "an install of another launcher, not locked yet");
  test::write_bytes(other, "not ours");
  std::set<std::string> kept = {"quillomarch-launcher", held.filename().string(), fresh.filename().string(),
                                other.filename().string()};
#ifndef _WIN32
  // Wine 8 makes no symbolic links (and this C++ library makes none on Windows).
  std::filesystem::create_symlink(stale, link);
  kept.insert(link.filename().string());
#endif
  // Held as an install holds its package.
  const auto holder = open_held(held);
  ASSERT_TRUE(holder) << holder.error().message();

  const auto updater = std::make_shared<Updater>(settings_);  // as every host makes it at start-up
  ASSERT_TRUE(updater);
  EXPECT_EQ(folder_entries(), kept);

  leave_stale();
  auto installed = install(offer(package_, package_));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(held));
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(InstallTest, RefusedWhileAGameDownloadOrAMoveRuns) {
  const Update update = offer(package_, package_);
  struct Row {
    std::atomic<bool> OperationFlags::*flag;
    const char* text;
  };
  for (const Row& row : {Row{&OperationFlags::download_in_progress, "A download is running"},
                         Row{&OperationFlags::migration_in_progress, "The game is being moved"}}) {
    (flags_.*row.flag).store(true);
    auto installed = install(update);
    (flags_.*row.flag).store(false);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), row.text);
    expect_untouched();
  }
  EXPECT_EQ(server_.requests("/package.bin"), 0);
}

// The install is one operation of the gate: an uninstall or a launch being started keeps it out, and
// while it runs (here: inside its download) none of the game's operations may begin.
TEST_F(InstallTest, TheGateKeepsTheInstallAndTheGamesOperationsApart) {
  const Update update = offer(package_, package_);
  struct Row {
    Operation holder;
    const char* text;
  };
  for (const Row& row : {Row{Operation::Uninstall, "The game is being uninstalled"},
                         Row{Operation::Launch, "The game is being started"}}) {
    auto held = claim_operation(row.holder, flags_);
    ASSERT_TRUE(held);
    auto installed = install(update);
    ASSERT_FALSE(installed) << row.text;
    EXPECT_EQ(installed.error(), row.text);
    expect_untouched();
  }
  EXPECT_EQ(server_.requests("/package.bin"), 0);

  std::vector<std::string> refusals;
  Progress progress;
  progress.started = [&](std::optional<std::uint64_t>) {
    for (const Operation operation :
         {Operation::Download, Operation::Migration, Operation::Uninstall, Operation::Launch}) {
      auto claim = claim_or_refuse(operation, flags_);
      refusals.push_back(claim ? "claimed" : claim.error().message);
    }
  };
  auto installed = download_and_install(settings_, update, progress);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(refusals, std::vector<std::string>(4, "The launcher is being updated"));
  EXPECT_TRUE(claim_operation(Operation::Uninstall, flags_)) << "free again once the install ended";
}

}  // namespace
}  // namespace ql::shell::updater

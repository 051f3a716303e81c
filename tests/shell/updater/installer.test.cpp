// The update as an installer (the Windows way): the system's installer opens the verified package beside
// the launcher in the install mode, and nothing replaces the launcher; a package that does not verify is
// never opened. The stand-in installer records its arguments beside itself.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "lib/path_text.hpp"
#include "lib/utf8.hpp"
#include "shell/updater/updater.hpp"
#include "signing.hpp"
#include "tests/support/online/tls_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::shell::updater {
namespace {

struct ModeCase {
  const char* mode;
  std::optional<InstallerStart> start;  // nothing: refused
};

// "passive" shows the installer's progress and asks nothing; any other mode would start an installer that
// asks, and is refused.
TEST(InstallerStartTest, PassiveOpensThePackageWithoutQuestionsOrAMachineRestart) {
  const std::filesystem::path msiexec = "C:/Windows/System32/msiexec.exe";
  const ModeCase cases[] = {
      {"passive", InstallerStart{msiexec, {"/i"}, {"/passive", "/norestart", "RESTARTLAUNCHER=1"}}},
      {"quiet", std::nullopt},
      {"Passive", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto start = installer_start(c.mode, msiexec);
    if (c.start) {
      ASSERT_TRUE(start) << start.error();
      EXPECT_EQ(*start, *c.start);
    } else {
      ASSERT_FALSE(start);
      EXPECT_EQ(start.error(), "the installer mode \"" + std::string(c.mode) +
                                   "\" is not known to this launcher: the update is not installed");
    }
  }
}

// A program that cannot be started is named in UTF-8, as the page shows it, whatever the ANSI code page
// holds. Wine cannot fail this: there the C++ library's narrow form of the name comes out as UTF-8 too,
// where Windows gives the ANSI code page's bytes or throws.
TEST(InstallerStartTest, AStartThatFailsNamesTheProgramAsUtf8) {
  const std::filesystem::path program = std::filesystem::path(u8"/Zo\u00eb \u30b2\u30fc\u30e0") / "launcher.exe";
  const auto error = std::make_error_code(std::errc::no_such_file_or_directory);
  const std::string text = start_failure(program, error);
  EXPECT_EQ(text, "cannot start " + path_to_utf8(program) + ": " + error.message());
  EXPECT_NE(text.find("Zo\xc3\xab \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0"), std::string::npos) << text;
}

class InstallerTest : public ::testing::Test {
 public:
  InstallerTest() : server_(dir_ / "ca.pem"), key_(test::make_key_pair(dir_.path(), "launcher")) {
    std::filesystem::create_directory(app_dir_);
    test::write_bytes(target_, "old launcher");
    // The stand-in takes the system installer's place, in the launcher's folder so that its record is there.
    std::filesystem::copy_file(QL_STAND_IN_INSTALLER, installer_program_);
    settings_.pubkey = key_.pubkey;
    settings_.current_version = "0.7.1";
    settings_.target = "windows-x86_64";
    settings_.ca_file = dir_ / "ca.pem";
    settings_.install_target = target_;
    settings_.installer = installer_start("passive", installer_program_);
    settings_.flags = &flags_;
  }

  // Serves `bytes` and answers the update that names them, signed by `key` over `signed_bytes`.
  Update offer(const std::string& bytes, const std::string& signed_bytes, const test::KeyPair& key,
               const std::string& comment = "version:0.7.2") {
    const auto file = dir_ / "signed.bin";
    test::write_bytes(file, signed_bytes);
    server_.route("/installer.exe", {200, {}, bytes});
    return Update{"0.7.2",
                  "0.7.1",
                  std::nullopt,
                  std::nullopt,
                  server_.url("/installer.exe"),
                  test::sign_file(key, file, comment)};
  }

  // What the stand-in records when it opened `package` in passive mode.
  static std::string passive_record(const std::filesystem::path& package) {
    return "/i\n" + path_to_utf8(package) + "\n/passive\n/norestart\nRESTARTLAUNCHER=1\n";
  }

  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app_dir_))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The stand-in's record once it appears, waiting at most `limit`.
  std::optional<std::string> recorded(std::chrono::milliseconds limit) const {
    const auto record = app_dir_ / "installer-arguments.txt";
    for (const auto end = std::chrono::steady_clock::now() + limit;;) {
      if (std::filesystem::exists(record)) return test::read_bytes(record);
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  test::TempDir dir_;
  test::TlsServer server_;
  OperationFlags flags_;
  Settings settings_;
  test::KeyPair key_;
  std::string installer_ = "an installer package, signed";
  std::filesystem::path app_dir_ = dir_ / "app";
  std::filesystem::path target_ = app_dir_ / "quillomarch-launcher.exe";
  std::filesystem::path installer_program_ = app_dir_ / std::filesystem::path(QL_STAND_IN_INSTALLER).filename();
};

TEST_F(InstallerTest, AVerifiedPackageIsOpenedInPassiveModeAndReplacesNothingItself) {
  auto started = download_and_install(settings_, offer(installer_, installer_, key_), {});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->parent_path(), app_dir_);
  EXPECT_NE(*started, target_);
  // Its name says which version it installs, for a later start-up to tell an installer that did not finish.
  EXPECT_TRUE(started->filename().string().starts_with(".quillomarch-launcher.exe.update-0.7.2-"))
      << started->filename().string();
  EXPECT_EQ(test::read_bytes(*started), installer_);
  const auto arguments = recorded(std::chrono::seconds(60));
  ASSERT_TRUE(arguments) << "the installer never ran";
  EXPECT_EQ(*arguments, passive_record(*started));
  EXPECT_EQ(test::read_bytes(target_), "old launcher");
}

// A mode this launcher does not know never starts an installer that would ask: the install fails at once.
TEST_F(InstallerTest, AnUnknownInstallModeFailsBeforeAnythingIsFetched) {
  settings_.installer = installer_start("interactive", installer_program_);
  auto started = download_and_install(settings_, offer(installer_, installer_, key_), {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "the installer mode \"interactive\" is not known to this launcher: the update is not installed");
  EXPECT_EQ(server_.requests("/installer.exe"), 0);
  EXPECT_EQ(recorded(std::chrono::seconds(2)), std::nullopt);
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{target_.filename().string(), installer_program_.filename().string()}));
}

struct LeftoverCase {
  const char* name;
  const char* version;  // the version the leftover package installs
  bool logged;
};

// The package of an installer that ran stays until a later start-up: nobody holds it then. Had its installer
// finished, the running version would be its version; a newer one says the installer did not finish.
TEST_F(InstallerTest, ALeftoverPackageGoesAndAnUnfinishedInstallerIsLogged) {
  const LeftoverCase cases[] = {
      {"Finished", "0.7.1", false},
      {"OlderThanRunning", "0.7.0", false},
      {"DidNotFinish", "0.7.2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto leftover = app_dir_ / (".quillomarch-launcher.exe.update-" + std::string(c.version) + "-x9Y8z7");
    test::write_bytes(leftover, "an installer that ran");
    std::filesystem::last_write_time(leftover, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
    testing::internal::CaptureStderr();
    remove_stale_packages(settings_);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    const std::string unfinished = "[updater] the installer of version " + std::string(c.version) +
                                   " did not finish: version 0.7.1 stays installed";
    EXPECT_EQ(log.find(unfinished) != std::string::npos, c.logged) << log;
  }
  EXPECT_EQ(test::read_bytes(target_), "old launcher");
}

// The certificate file's folder may be named in characters no ANSI code page holds.
TEST_F(InstallerTest, ACertificateFileInANonAnsiFolderIsRead) {
  const auto folder = dir_.path() / std::filesystem::path(u8"\u8a3c\u660e\u66f8 Zo\u00eb");
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(dir_ / "ca.pem", folder / "ca.pem");
  settings_.ca_file = folder / "ca.pem";
  auto started = download_and_install(settings_, offer(installer_, installer_, key_), {});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(recorded(std::chrono::seconds(60)), passive_record(*started));
}

// What was checked is what starts: from the check until the installer runs, nobody else may change the
// file or put another at its name. Windows ignores modes: the launcher holds the file without write or
// delete sharing (a writer, a rename and a deletion all fail here). On POSIX the file is its owner's
// alone (0600, then 0755): another user cannot open it for writing (tested as root, as nobody).
TEST_F(InstallerTest, TheVerifiedInstallerCannotBeChangedUntilItStarts) {
  std::optional<std::filesystem::path> seen;
  std::vector<std::string> changed;
  Progress progress;
  progress.verified = [&](const std::filesystem::path& package) {
    seen = package;
#ifdef _WIN32
    const HANDLE writer =
        ::CreateFileW(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer != INVALID_HANDLE_VALUE) {
      changed.push_back("opened for writing");
      ::CloseHandle(writer);
    }
    const std::wstring moved = package.native() + L".moved";
    if (::MoveFileExW(package.c_str(), moved.c_str(), 0)) {
      changed.push_back("renamed");
      ::MoveFileExW(moved.c_str(), package.c_str(), 0);
    }
    if (::DeleteFileW(package.c_str())) changed.push_back("deleted");
#else
    struct stat st {};
    ASSERT_EQ(::stat(package.c_str(), &st), 0);
    if ((st.st_mode & 022) != 0) changed.push_back("writable by others");
    if (::geteuid() == 0) {
      ::setfsuid(65534);
      const int writer = ::open(package.c_str(), O_WRONLY | O_CLOEXEC);
      ::setfsuid(0);
      if (writer >= 0) {
        changed.push_back("opened for writing by another user");
        ::close(writer);
      }
    }
#endif
  };
#ifndef _WIN32
  // Another user may reach the folder, so only the file's own mode can keep that user out.
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(app_dir_.c_str(), 0755);
#endif
  auto started = download_and_install(settings_, offer(installer_, installer_, key_), progress);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(seen) << "no verified step";
  EXPECT_EQ(*seen, *started);
  EXPECT_TRUE(changed.empty()) << testing::PrintToString(changed);
  const auto arguments = recorded(std::chrono::seconds(60));
  ASSERT_TRUE(arguments) << "the installer never ran beside the hold";
  EXPECT_EQ(*arguments, passive_record(*started));
  EXPECT_EQ(test::read_bytes(*started), installer_);
}

// The launcher's folder may have a name that is not valid Unicode (bytes that are not UTF-8 on Linux,
// an unpaired surrogate on Windows): the refusal still names it, in UTF-8, as every message does.
TEST_F(InstallerTest, AFolderNameThatIsNotValidUnicodeIsNamedInUtf8) {
#ifdef _WIN32
  const auto folder = dir_.path() / std::filesystem::path(std::wstring(L"Zo\u00eb \xD800"));
#else
  const auto folder = dir_.path() / std::filesystem::path(std::string("Zo\xC3\xAB \xFF"));
#endif
  settings_.install_target = folder / "quillomarch-launcher.exe";  // the folder is not there
  auto started = download_and_install(settings_, offer(installer_, installer_, key_), {});
  ASSERT_FALSE(started);
  EXPECT_TRUE(is_valid_utf8(started.error())) << started.error();
  EXPECT_NE(started.error().find("cannot write the update into " + path_to_utf8(folder)), std::string::npos)
      << started.error();
  EXPECT_EQ(server_.requests("/installer.exe"), 0);
}

struct RefusedCase {
  const char* name;
  bool tampered;
  bool other_key;
  const char* comment;
  const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefused[] = {
    {"Tampered", true, false, "version:0.7.2", "the package's signature does not verify"},
    {"SignedWithAnotherKey", false, true, "version:0.7.2", "signed with another key"},
    {"SignedForAnotherVersion", false, false, "version:0.7.1", "does not name version 0.7.2"},
};

class RefusedInstallerTest : public InstallerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedInstallerTest, IsNeverStarted) {
  const RefusedCase& c = GetParam();
  std::string served = installer_;
  if (c.tampered) served[served.size() / 2] ^= 0x20;
  const test::KeyPair other = c.other_key ? test::make_key_pair(dir_.path(), "other") : key_;
  auto started = download_and_install(settings_, offer(served, installer_, other, c.comment), {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find(c.error), std::string::npos) << started.error();
  // The refused file is gone, so nothing can start it later; a start before the refusal would have
  // left its record within this wait.
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{target_.filename().string(), installer_program_.filename().string()}));
  EXPECT_EQ(recorded(std::chrono::seconds(2)), std::nullopt);
  EXPECT_EQ(test::read_bytes(target_), "old launcher");
}

INSTANTIATE_TEST_SUITE_P(Packages, RefusedInstallerTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql::shell::updater

// The launcher's installer as a player's machine runs it, under Wine: the built MSI installed passively
// into this run's fresh prefix, the launcher's own update from it to the next version through the real
// updater, refused and failing packages, an older installer over a newer install, and the uninstall.
// The player's settings and game folders are compared byte for byte around each step.
//
// Wine grants every process every right: a per-machine installer started by CreateProcessW fails on
// Windows with error 740 (elevation required), which cannot be shown here. This installer is per user and
// asks for no elevation. Nor does Wine close or wait for a running launcher as Windows' installer does
// (Restart Manager): the launcher ends itself once the installer runs.
#include <windows.h>

#include <msi.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/operation_flags.hpp"
#include "lib/path_text.hpp"
#include "platform/self_process.hpp"
#include "shell/updater/updater.hpp"
#include "tests/shell/updater/signing.hpp"
#include "tests/support/online/tls_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::shell::updater {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kUpgradeCode = L"{7D0B4A8E-3C5F-4E21-9A6D-2F1C8B7E5A43}";
constexpr const wchar_t* kProductName = L"Quillomarch launcher";

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &raw))) return {};
  std::filesystem::path path(raw);
  ::CoTaskMemFree(raw);
  return path;
}

// The MSI files of this build, as Windows paths (msiexec would read "/work/..." as an option).
std::filesystem::path windows_path(const char* path) { return std::filesystem::absolute(path_from_utf8(path)); }

// Runs msiexec with `arguments` and answers its exit code.
DWORD run_msiexec(const std::vector<std::wstring>& arguments) {
  std::wstring line = L"\"" + platform::package_installer().native() + L"\"";
  for (const auto& argument : arguments) line += L" \"" + argument + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(platform::package_installer().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
    return ::GetLastError();
  ::CloseHandle(info.hThread);
  DWORD code = STILL_ACTIVE;
  if (::WaitForSingleObject(info.hProcess, 300'000) == WAIT_OBJECT_0) ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  return code;
}

// The installed products of the launcher's upgrade code.
std::vector<std::wstring> installed_products() {
  std::vector<std::wstring> products;
  wchar_t code[39];
  for (DWORD i = 0; ::MsiEnumRelatedProductsW(kUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i)
    products.emplace_back(code);
  return products;
}

std::wstring product_info(const std::wstring& product, const wchar_t* property) {
  wchar_t value[MAX_PATH + 1];
  DWORD size = MAX_PATH + 1;
  if (::MsiGetProductInfoW(product.c_str(), property, value, &size) != ERROR_SUCCESS) return {};
  return std::wstring(value, size);
}

std::wstring read_string(HKEY key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return {};
  return std::wstring(value);
}

struct UninstallEntry {
  std::wstring version;
  std::wstring publisher;
  std::wstring uninstall;
};

// Every uninstall entry named for the launcher, per user and per machine (Wine writes a per-user
// product's entry under the machine's key; Windows under the user's).
std::vector<UninstallEntry> uninstall_entries() {
  std::vector<UninstallEntry> entries;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY list = nullptr;
    if (::RegOpenKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ | KEY_WOW64_64KEY,
                        &list) != ERROR_SUCCESS)
      continue;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      if (::RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY entry = nullptr;
      if (::RegOpenKeyExW(list, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
      if (read_string(entry, L"DisplayName") == kProductName)
        entries.push_back({read_string(entry, L"DisplayVersion"), read_string(entry, L"Publisher"),
                           read_string(entry, L"UninstallString")});
      ::RegCloseKey(entry);
    }
    ::RegCloseKey(list);
  }
  return entries;
}

struct Shortcut {
  std::filesystem::path target;
  std::filesystem::path icon;
};

std::optional<Shortcut> read_shortcut(const std::filesystem::path& file) {
  IShellLinkW* link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
    return std::nullopt;
  std::optional<Shortcut> read;
  IPersistFile* persist = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
      wchar_t target[MAX_PATH] = L"", icon[MAX_PATH] = L"";
      int index = 0;
      link->GetPath(target, MAX_PATH, nullptr, 0);
      link->GetIconLocation(icon, MAX_PATH, &index);
      read = Shortcut{target, icon};
    }
    persist->Release();
  }
  link->Release();
  return read;
}

struct Process {
  DWORD id;
  DWORD parent;
  std::filesystem::path image;
};

std::vector<Process> processes_named(const wchar_t* name) {
  std::vector<Process> found;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (::lstrcmpiW(entry.szExeFile, name) != 0) continue;
    Process process{entry.th32ProcessID, entry.th32ParentProcessID, {}};
    if (HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)) {
      wchar_t image[MAX_PATH];
      DWORD size = MAX_PATH;
      if (::QueryFullProcessImageNameW(handle, 0, image, &size)) process.image = std::wstring(image, size);
      ::CloseHandle(handle);
    }
    found.push_back(std::move(process));
  }
  ::CloseHandle(snapshot);
  return found;
}

// Waits for every msiexec this test program started to end.
void wait_for_our_installers() {
  for (const auto& process : processes_named(L"msiexec.exe")) {
    if (process.parent != ::GetCurrentProcessId()) continue;
    if (HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, process.id)) {
      ::WaitForSingleObject(handle, 300'000);
      ::CloseHandle(handle);
    }
  }
}

bool our_installer_runs() {
  for (const auto& process : processes_named(L"msiexec.exe"))
    if (process.parent == ::GetCurrentProcessId()) return true;
  return false;
}

// Every file under `root`, by its path below it, with its bytes.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[path_to_utf8(std::filesystem::relative(entry.path(), root))] = test::read_bytes(entry.path());
  return files;
}

class InstallerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  static void TearDownTestSuite() { ::CoUninitialize(); }

  void SetUp() override {
    ASSERT_TRUE(installed_products().empty()) << "an earlier case left the launcher installed";
    // The player's files: the settings (naming a game folder outside the launcher's) and both game folders.
    settings_file_ = known_folder(FOLDERID_RoamingAppData) / "com.quillomarch.launcher" / "settings.json";
    std::filesystem::create_directories(settings_file_.parent_path() / "games" / "quillomarch" / "beta");
    test::write_bytes(settings_file_, "{\"install_dir\": \"C:\\\\Games\\\\quillomarch\"}\n");
    test::write_bytes(settings_file_.parent_path() / "games" / "quillomarch" / "beta" / "game.exe", "beta build");
    std::filesystem::create_directories(game_folder_ / "stable");
    test::write_bytes(game_folder_ / "stable" / "game.exe", "stable build");
    test::write_bytes(game_folder_ / "stable" / "Game.ini", "[Game]\nPadStyle=xbox\n");
    player_files_ = {tree(settings_file_.parent_path()), tree(game_folder_)};
  }

  void TearDown() override {
    end_launchers();
    for (const auto& product : installed_products()) run_msiexec({L"/x", product, L"/qn"});
    // What no uninstall removes: an update's package (a later start-up's to sweep), a file waiting for
    // the machine's restart.
    std::filesystem::remove_all(install_folder_);
    EXPECT_EQ(player_files(), player_files_) << "the player's settings or game folders changed";
  }

  std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> player_files() const {
    return {tree(settings_file_.parent_path()), tree(game_folder_)};
  }

  // The launchers the installer started again, ended so that nothing holds the installed files.
  static std::vector<Process> end_launchers() {
    auto launchers = processes_named(L"quillomarch-launcher.exe");
    for (const auto& process : launchers) {
      if (HANDLE handle = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process.id)) {
        ::TerminateProcess(handle, 0);
        ::WaitForSingleObject(handle, 10'000);
        ::CloseHandle(handle);
      }
    }
    return launchers;
  }

  void install(const char* msi) {
    ASSERT_EQ(run_msiexec({L"/i", windows_path(msi), L"/passive", L"/norestart"}), 0u) << msi;
  }

  // The one installed product's version, or "" when none or several are installed.
  static std::wstring installed_version() {
    const auto products = installed_products();
    return products.size() == 1 ? product_info(products[0], INSTALLPROPERTY_VERSIONSTRING) : std::wstring();
  }

  std::filesystem::path install_folder_ = known_folder(FOLDERID_LocalAppData) / "Programs" / "Quillomarch launcher";
  std::filesystem::path installed_ = install_folder_ / "quillomarch-launcher.exe";
  std::filesystem::path shortcut_ = known_folder(FOLDERID_Programs) / "Quillomarch launcher.lnk";
  std::filesystem::path settings_file_;
  std::filesystem::path game_folder_ = "C:\\Games\\quillomarch";
  std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> player_files_;
};

const std::wstring kCurrent = L"" QL_CURRENT_VERSION;
const std::wstring kNext = L"" QL_NEXT_VERSION;

TEST_F(InstallerTest, APassiveInstallPutsTheLauncherItsShortcutAndItsEntryInPlace) {
  install(QL_INSTALLER_MSI);
  EXPECT_EQ(test::read_bytes(installed_), test::read_bytes(QL_LAUNCHER_EXE));
  EXPECT_EQ(tree(install_folder_).size(), 1u) << "only the launcher is installed";

  const auto shortcut = read_shortcut(shortcut_);
  ASSERT_TRUE(shortcut) << "no Start menu shortcut at " << shortcut_;
  EXPECT_TRUE(std::filesystem::equivalent(shortcut->target, installed_)) << shortcut->target;
  ASSERT_FALSE(shortcut->icon.empty());
  EXPECT_EQ(test::read_bytes(shortcut->icon), test::read_bytes(QL_ICON_FILE));

  const auto entries = uninstall_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].version, kCurrent);
  EXPECT_EQ(entries[0].publisher, L"Quillomarch");
  EXPECT_NE(entries[0].uninstall.find(L"/X{"), std::wstring::npos);
  // The entry's icon is the product's, as the system's list of programs shows it.
  ASSERT_EQ(installed_products().size(), 1u);
  const std::filesystem::path icon = product_info(installed_products()[0], INSTALLPROPERTY_PRODUCTICON);
  ASSERT_FALSE(icon.empty());
  EXPECT_EQ(test::read_bytes(icon), test::read_bytes(QL_ICON_FILE));
  // A first install by hand starts nothing.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(end_launchers().empty());
}

// The update as the launcher makes it: the manifest over TLS, the next version's installer downloaded,
// verified and opened by msiexec in passive mode.
class UpdateTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    settings_.pubkey = key_.pubkey;
    settings_.current_version = QL_CURRENT_VERSION;
    settings_.target = "windows-x86_64";
    settings_.ca_file = dir_ / "ca.pem";
    settings_.install_target = installed_;
    settings_.installer = installer_start("passive", platform::package_installer());
    settings_.flags = &flags_;
  }

  // Serves `bytes` as the next version's package with the manifest that offers it, signed by `key` over
  // `signed_bytes`, and answers the update the manifest offers.
  Update offer(const std::string& bytes, const std::string& signed_bytes, const test::KeyPair& key) {
    const auto file = dir_ / "package.msi";
    test::write_bytes(file, signed_bytes);
    server_.route("/quillomarch-launcher.msi", {200, {}, bytes});
    const std::string manifest = R"({"version": ")" QL_NEXT_VERSION
                                 R"(", "notes": "", "pub_date": "2026-12-17T00:00:00Z",
      "platforms": {"windows-x86_64": {"url": ")" +
                                 server_.url("/quillomarch-launcher.msi") + R"(", "signature": ")" +
                                 test::sign_file(key, file, "version:" QL_NEXT_VERSION) + R"("}}})";
    return check(manifest);
  }

  // The next version's installer as a release offers it: the manifest and signature scripts/sign-update
  // made at build time, with the key it was made with; only the package's address is this server's.
  Update offer_release() {
    server_.route("/quillomarch-launcher.msi", {200, {}, next_msi_});
    std::string manifest = test::read_bytes(QL_SIGNED_NEXT "/updater.json");
    const std::string placeholder = "https://127.0.0.1/quillomarch-launcher.msi";
    const auto at = manifest.find(placeholder);
    EXPECT_NE(at, std::string::npos) << manifest;
    if (at != std::string::npos) manifest.replace(at, placeholder.size(), server_.url("/quillomarch-launcher.msi"));
    settings_.pubkey = test::read_bytes(QL_SIGNED_NEXT "/key.pub.b64");
    return check(manifest);
  }

  // The update the manifest offers, fetched over TLS as the launcher's check fetches it.
  Update check(const std::string& manifest) {
    server_.route("/launcher/updater.json", {200, {}, manifest});
    settings_.endpoint = server_.url("/launcher/updater.json");
    auto update = check_for_update(settings_, 10s);
    EXPECT_TRUE(update && *update) << (update ? "no update offered" : update.error());
    return update && *update ? **update : Update{};
  }

  test::TempDir dir_;
  test::TlsServer server_{dir_ / "ca.pem"};
  test::KeyPair key_ = test::make_key_pair(dir_.path(), "launcher");
  OperationFlags flags_;
  Settings settings_;
  std::string next_msi_ = test::read_bytes(QL_NEXT_INSTALLER_MSI);
};

TEST_F(UpdateTest, TheNextVersionReplacesTheInstalledOneInPlaceAndTheLauncherStartsAgain) {
  install(QL_INSTALLER_MSI);
  // Watched from the start: with no WebView2 runtime here the launcher the installer starts again ends
  // within moments (its message cannot be shown without a display), so it is caught while it runs.
  std::vector<Process> restarted;
  std::atomic<bool> installing = true;
  std::jthread watcher([&](const std::stop_token& stop) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (bool done = false; restarted.empty() && !stop.stop_requested() && std::chrono::steady_clock::now() < end;) {
      restarted = processes_named(L"quillomarch-launcher.exe");
      if (done) break;  // one more look after the installer ended
      done = !installing;
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto started = download_and_install(settings_, offer_release(), {});
  ASSERT_TRUE(started) << started.error();
  // The package waits beside the launcher, named for the version it installs.
  EXPECT_EQ(started->parent_path(), install_folder_);
  EXPECT_EQ(test::read_bytes(*started), next_msi_);
  wait_for_our_installers();

  EXPECT_EQ(test::read_bytes(installed_), test::read_bytes(QL_NEXT_LAUNCHER_EXE));
  const auto entries = uninstall_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].version, kNext);
  EXPECT_EQ(installed_version(), kNext);
  EXPECT_TRUE(read_shortcut(shortcut_)) << "the shortcut went with the old version";

  // The installer started the installed launcher once it was in place.
  installing = false;
  watcher.join();
  ASSERT_EQ(restarted.size(), 1u) << "the launcher did not start again";
  EXPECT_TRUE(std::filesystem::equivalent(restarted[0].image, installed_)) << restarted[0].image;
}

// The player starts the launcher again while its installer runs: the launcher's file is in use then.
// The install completes with the new version's file put in place at the machine's next restart (the
// installer never restarts it: /norestart), and until then the program is the old one, whole. Windows'
// installer would rather close that launcher (Restart Manager); Wine does not.
TEST_F(UpdateTest, ASecondLauncherStartedDuringTheUpgradeLeavesAWholeProgram) {
  install(QL_INSTALLER_MSI);
  const auto started = download_and_install(settings_, offer(next_msi_, next_msi_, key_), {});
  ASSERT_TRUE(started) << started.error();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION second{};
  std::wstring line = L"\"" + installed_.native() + L"\"";
  ASSERT_TRUE(::CreateProcessW(installed_.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &second))
      << ::GetLastError();
  ::CloseHandle(second.hThread);
  ::CloseHandle(second.hProcess);
  wait_for_our_installers();

  const std::string program = test::read_bytes(installed_);
  const std::string current = test::read_bytes(QL_LAUNCHER_EXE), next = test::read_bytes(QL_NEXT_LAUNCHER_EXE);
  EXPECT_TRUE(program == current || program == next) << "the launcher's file is neither version whole";
  const auto entries = uninstall_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].version, kNext);
}

struct RefusedCase {
  const char* name;
  bool tampered;
  bool other_key;
  const char* error;
};

TEST_F(UpdateTest, ARefusedPackageNeverStartsAndTheInstalledVersionStays) {
  const RefusedCase cases[] = {
      {"Tampered", true, false, "the package's signature does not verify"},
      {"SignedWithAnotherKey", false, true, "signed with another key"},
  };
  install(QL_INSTALLER_MSI);
  const test::KeyPair other = test::make_key_pair(dir_.path(), "other");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string served = next_msi_;
    if (c.tampered) served[served.size() / 2] ^= 0x20;
    const auto started = download_and_install(settings_, offer(served, next_msi_, c.other_key ? other : key_), {});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find(c.error), std::string::npos) << started.error();
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(our_installer_runs());
    EXPECT_EQ(tree(install_folder_).size(), 1u) << "the refused package stayed";
    EXPECT_EQ(test::read_bytes(installed_), test::read_bytes(QL_LAUNCHER_EXE));
    EXPECT_EQ(installed_version(), kCurrent);
  }
}

// A package that verifies but whose installer fails changes nothing installed; a later start-up says the
// installer did not finish. Here the installer cannot read the package. A failure midway (a full disk, a
// folder refused) is rolled back by Windows' installer, the old version's removal with it (it runs inside
// the install's transaction); Wine's rollback leaves neither version in place, so that is not shown here.
TEST_F(UpdateTest, AFailingInstallerLeavesTheInstalledVersionAndALaterStartUpSaysSo) {
  install(QL_INSTALLER_MSI);
  const std::string broken = "signed, but no installer package";
  const auto started = download_and_install(settings_, offer(broken, broken, key_), {});
  ASSERT_TRUE(started) << started.error();
  wait_for_our_installers();
  EXPECT_EQ(test::read_bytes(installed_), test::read_bytes(QL_LAUNCHER_EXE));
  EXPECT_EQ(installed_version(), kCurrent);
  ASSERT_EQ(uninstall_entries().size(), 1u);
  EXPECT_EQ(uninstall_entries()[0].version, kCurrent);
  EXPECT_TRUE(end_launchers().empty()) << "a failed install started the launcher";

  // The launcher's start-up a while later: nobody holds the package any more.
  std::filesystem::last_write_time(*started, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
  testing::internal::CaptureStderr();
  remove_stale_packages(settings_);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[updater] the installer of version " QL_NEXT_VERSION
                     " did not finish: version " QL_CURRENT_VERSION " stays installed"),
            std::string::npos)
      << log;
  EXPECT_FALSE(std::filesystem::exists(*started));
}

TEST_F(InstallerTest, AnOlderInstallerOverANewerInstallChangesNothing) {
  install(QL_NEXT_INSTALLER_MSI);
  EXPECT_NE(run_msiexec({L"/i", windows_path(QL_INSTALLER_MSI), L"/passive", L"/norestart"}), 0u);
  EXPECT_EQ(test::read_bytes(installed_), test::read_bytes(QL_NEXT_LAUNCHER_EXE));
  const auto entries = uninstall_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].version, kNext);
}

TEST_F(InstallerTest, UninstallRemovesTheProgramItsShortcutAndItsEntryAndLeavesThePlayersFiles) {
  install(QL_INSTALLER_MSI);
  ASSERT_EQ(installed_products().size(), 1u);
  EXPECT_EQ(run_msiexec({L"/x", installed_products()[0], L"/passive", L"/norestart"}), 0u);
  EXPECT_FALSE(std::filesystem::exists(install_folder_));
  EXPECT_FALSE(std::filesystem::exists(shortcut_));
  EXPECT_TRUE(uninstall_entries().empty());
  EXPECT_TRUE(installed_products().empty());
  EXPECT_EQ(player_files(), player_files_);
}

}  // namespace
}  // namespace ql::shell::updater

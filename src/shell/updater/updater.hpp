#pragma once
// The self-updater: reads the update manifest, offers a newer version as a handle, and downloads,
// verifies and installs that handle's package in place of the running executable.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"
#include "lib/operation_flags.hpp"
#include "lib/timings.hpp"
#include "shell/updater/minisign.hpp"

namespace ql::shell::updater {

inline constexpr std::uint64_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;
inline constexpr std::string_view kProgressEvent = "updater://progress";
// The package download's least rate over each window once its first window is over; the whole
// download may take its size at this rate, and at most the cap.
inline constexpr std::uint64_t kMinPackageRate = 8 * 1024;

// How a verified installer package is started: `program` opens it, with `before`, the package's path, then
// `after` as its arguments.
struct InstallerStart {
  std::filesystem::path program;
  std::vector<std::string> before;
  std::vector<std::string> after;

  friend bool operator==(const InstallerStart&, const InstallerStart&) = default;
};

struct Settings {
  std::string endpoint;
  std::string pubkey;           // base64 of the minisign public-key file
  std::string current_version;  // the running build's version
  std::string target;           // the manifest's platform key of this build
  std::optional<std::filesystem::path> ca_file;
  // The system's certificates, trusted when no CA file is named: the application handle's, which the
  // updater's check and install take from the handle they are called with.
  std::shared_ptr<const platform::TlsTrust> system_trust;
  // The file an update replaces; nothing: the running executable, when that is allowed.
  std::optional<std::filesystem::path> install_target;
  bool may_replace_running_executable = true;
  // The package is an installer (Windows): once its signature verified, it is kept beside the target and
  // opened as `installer` says, and `restart` ends the launcher so that the installer can replace it. An
  // error: this build's packages are installers it cannot start (an install mode it does not know), and
  // every install fails with that error before anything is fetched. Nothing: the package itself replaces
  // the target.
  std::optional<Outcome<InstallerStart>> installer;
  // Follows an install that succeeded: starts the replaced executable, or ends the launcher once the
  // installer runs. In the product it does not return and answers only a failure.
  std::function<Outcome<void>(const std::filesystem::path& installed)> restart;
  Millis check_timeout{10'000};  // when the page gives none
  Millis connect_timeout{5'000};
  Millis stall_timeout{30'000};
  Millis rate_grace{30'000};  // the window the package download's rate is measured over
  std::uint64_t min_average_rate = kMinPackageRate;
  Millis package_time_cap{30 * 60'000};  // the longest a package download may take
  OperationFlags* flags = &operation_flags();
};

// A newer version the manifest offers, with the package for this build.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
};

// Reads a manifest text; nothing when it offers no version newer than `settings.current_version`.
Outcome<std::optional<Update>> read_manifest(std::string_view text, const Settings& settings);

// Fetches the manifest from the endpoint within `timeout`.
Outcome<std::optional<Update>> check_for_update(const Settings& settings, Millis timeout);

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t piece)> piece;
  std::function<void()> finished;
  // The package at this path verified and is about to be renamed or started (no page event).
  std::function<void(const std::filesystem::path& package)> verified;
};

// Downloads the package into a private file beside the target, verifies its signature and the version
// its trusted comment names, then makes it the target (0755, synced, renamed, folder synced) and
// answers the replaced path; or, for an installer, opens that file as the settings' installer says and
// answers its path (its name carries the version it installs). From before the check until then the file is held
// (open_held), so what verified is what is renamed or started. On any failure the target and its folder are as they
// were and nothing was started. Private files of earlier installs that nobody holds any more (a killed launcher's) are
// removed first. Holds the gate's launcher-update claim throughout: refused while a game download, a move, an
// uninstall, a launch being started or another install holds the gate.
Outcome<std::filesystem::path> download_and_install(const Settings& settings, const Update& update,
                                                    const Progress& progress);

// Removes the private package files beside the target that no install holds (the launcher that made
// them was killed, or their installer ran). An installer's package for a version newer than the running
// one is logged: that installer did not finish, and the running version stayed installed. Nothing when
// the target is unknown.
void remove_stale_packages(const Settings& settings);

// How the system's installer (`program`: Windows' msiexec) opens the update's package for the context's
// install mode. "passive" shows the installer's progress and asks nothing, never restarts the machine,
// and has the installed launcher started again once the new version is in place. A mode this launcher
// does not know is an error: it would start the installer without its mode, asking the player.
Outcome<InstallerStart> installer_start(std::string_view install_mode, const std::filesystem::path& program);

// A platform failure as the updater's error text: what failed, ": ", then the error's own text.
std::string io_text(std::string_view what, const std::error_code& error);
// "cannot start <program>: " then the error's own text.
std::string start_failure(const std::filesystem::path& program, const std::error_code& error);

// The plugin's state: the latest handle a check answered (the gate lets one install run at a time). Made with
// make_shared: its tasks keep it alive. Made once at start-up, it removes stale package files then.
class Updater : public std::enable_shared_from_this<Updater> {
 public:
  explicit Updater(Settings settings) : settings_(std::move(settings)) { remove_stale_packages(settings_); }

  const Settings& settings() const { return settings_; }

  // Answers null, or {"rid", "version", "currentVersion", "date", "body"}. An offer the same as the held
  // one (version, address, signature) keeps its handle; another replaces it. A check that finds no
  // update drops the held handle; a failed one keeps it.
  void check(const std::shared_ptr<AppHandle>& app, std::optional<Millis> timeout, Resolver resolver);
  // Reports "updater://progress" events; answers null once the target is replaced and restarted (or the
  // installer started and the launcher ended). The gate's claim is held until then.
  void download_and_install(const std::shared_ptr<AppHandle>& app, std::uint64_t rid, Resolver resolver);

 private:
  struct Handle {
    std::uint64_t rid = 0;
    Update update;
  };

  Settings settings_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::optional<Handle> latest_;
};

}  // namespace ql::shell::updater

#include "shell/updater/updater.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/fd.hpp"
#include "lib/file_io.hpp"
#include "lib/json_reader.hpp"
#include "lib/path_text.hpp"
#include "lib/task_runtime.hpp"
#include "lib/try.hpp"
#include "platform/self_process.hpp"
#include "shell/updater/https_fetch.hpp"
#include "shell/updater/version.hpp"

namespace ql::shell::updater {
namespace {

namespace jr = json_reader;

struct Package {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

std::expected<void, jr::Reason> read_package(const jr::Value& value, Package& out) {
  const jr::Field fields[] = {
      {"url", jr::store_into(out.url, &jr::read_optional_string)},
      {"signature", jr::store_into(out.signature, &jr::read_optional_string)},
  };
  if (value.type != jr::Value::Type::Object) return std::unexpected(jr::invalid_type(value, "a package object"));
  QL_TRY(jr::read_record(value, fields, "a package object"));
  if (!out.url) return std::unexpected(jr::missing_field("url"));
  if (!out.signature) return std::unexpected(jr::missing_field("signature"));
  return {};
}

// Reads only this build's entry: other platforms' entries are theirs to shape.
std::expected<void, jr::Reason> read_platforms(const jr::Value& value, std::string_view target,
                                               std::optional<Package>& out) {
  if (value.type != jr::Value::Type::Object) return std::unexpected(jr::invalid_type(value, "a map of platforms"));
  for (const auto& [key, entry] : value.members) {
    if (key != target) continue;
    if (out) return std::unexpected(jr::duplicate_field(key));
    Package package;
    if (auto ok = read_package(entry, package); !ok) return std::unexpected("platform \"" + key + "\": " + ok.error());
    out = std::move(package);
  }
  return {};
}

// "Finished" carries no data; the two others do.
PageValue progress_event(std::uint64_t rid, std::string_view event, std::optional<PageValue> data) {
  PageValue payload = {{"rid", rid}, {"event", std::string(event)}};
  if (data) payload["data"] = std::move(*data);
  return payload;
}

// The install is one of the gate's operations, from the package's download to the restart: the restart
// would cut off a download, a move, an uninstall or a launch being started, and none of them may start
// while it comes.
Outcome<OperationClaim> claim_install(OperationFlags& flags) {
  auto claim = claim_or_refuse(Operation::LauncherUpdate, flags);
  if (!claim) return std::unexpected(std::move(claim.error().message));
  return std::move(*claim);
}

constexpr std::string_view kPendingInfix = ".update-";
constexpr std::size_t kPendingSuffix = kUniqueSuffixLength;
constexpr auto kFreshPackageAge = std::chrono::minutes(1);

std::string pending_prefix(const std::filesystem::path& target) {
  return "." + path_to_utf8(target.filename()) + std::string(kPendingInfix);
}

// An installer's package also names the version it installs, so that a later start-up can tell an
// installer that did not finish: "<prefix><version>-<suffix>".
std::string installer_package_prefix(const std::filesystem::path& target, std::string_view version) {
  return pending_prefix(target) + std::string(version) + "-";
}

// The version an installer's package name carries; nothing for another pending file.
std::optional<std::string> installer_package_version(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size() + kPendingSuffix + 2) return std::nullopt;
  const auto middle = name.substr(prefix.size(), name.size() - prefix.size() - kPendingSuffix);
  if (!middle.ends_with('-')) return std::nullopt;
  const auto version = middle.substr(0, middle.size() - 1);
  if (!parse_version(version, LeadingV::Allowed)) return std::nullopt;
  return std::string(version);
}

// A private file beside the target, removed again unless it was renamed into the target's place or
// started. While it is written it is locked; from before its check until it is in place or started it
// is held (open_held): either way a sweep of stale ones (of a killed launcher) leaves it alone.
// What was checked is what is renamed or started: on POSIX the file is created with mode 0600, so no
// other user opens it (its owner may replace the launcher itself anyway); Windows has no such modes,
// and the held handle there lets nobody write, rename or delete the file.
class PendingFile {
 public:
  static Outcome<PendingFile> create(const std::filesystem::path& target, std::string_view prefix) {
    const auto folder = target.parent_path();
    auto created = create_unique_file(folder, prefix);
    if (!created)
      return std::unexpected("cannot write the update into " + path_to_utf8(folder) + ": " + created.error().message());
    PendingFile file{std::move(created->path), std::move(created->fd)};
    const auto locked = try_lock_exclusive(file.fd_);
    if (!locked || !*locked) {
      const auto error = locked ? std::make_error_code(std::errc::resource_unavailable_try_again) : locked.error();
      return std::unexpected("cannot lock the update in " + path_to_utf8(folder) + ": " + error.message());
    }
    return file;
  }
  PendingFile(PendingFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::move(other.fd_)), keep_(std::exchange(other.keep_, true)) {}
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() {
    fd_.reset();
    std::error_code ignored;
    if (!keep_) std::filesystem::remove(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  const UniqueFd& fd() const { return fd_; }
  void keep() { keep_ = true; }
  SysResult<void> rename_onto(const std::filesystem::path& target) { return rename_held(fd_, path_, target); }

  // Ends the writing: the file is flushed and closed (no writer may hold an image that is started, and
  // on Windows a handle that keeps writers out cannot open beside one), then held for reading.
  Outcome<void> hold() {
    if (auto synced = sync_fd(fd_); !synced) return std::unexpected(io_text("cannot flush the update", synced.error()));
    if (auto error = fd_.close()) return std::unexpected(io_text("cannot write the update", error));
    auto held = open_held(path_);
    if (!held) return std::unexpected(io_text("cannot hold the update " + path_to_utf8(path_), held.error()));
    fd_ = std::move(*held);
    return {};
  }

 private:
  PendingFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
  bool keep_ = false;
};

Outcome<std::filesystem::path> install_target(const Settings& settings) {
  if (settings.install_target) return *settings.install_target;
  if (!settings.may_replace_running_executable)
    return std::unexpected(std::string("this shell has no file for an update to replace"));
  auto executable = platform::current_executable();
  if (!executable) return std::unexpected(io_text("cannot find the running executable", executable.error()));
  return std::move(*executable);
}

bool newer_than_running(std::string_view version, std::string_view running) {
  const auto offered = parse_version(version, LeadingV::Allowed);
  const auto current = parse_version(running, LeadingV::Allowed);
  return offered && current && compare_versions(*offered, *current) > 0;
}

bool same_offer(const Update& a, const Update& b) {
  return a.version == b.version && a.url == b.url && a.signature == b.signature;
}

}  // namespace

std::string io_text(std::string_view what, const std::error_code& error) {
  return std::string(what) + ": " + error.message();
}

std::string start_failure(const std::filesystem::path& program, const std::error_code& error) {
  return io_text("cannot start " + path_to_utf8(program), error);
}

Outcome<InstallerStart> installer_start(std::string_view install_mode, const std::filesystem::path& program) {
  // An MSI is opened by the installer service, never started itself. /norestart: a file in use is replaced
  // at the machine's next restart rather than by restarting it unasked. The package starts the installed
  // launcher once it has committed when RESTARTLAUNCHER is set (src/app/windows/installer/launcher.wxs).
  if (install_mode == "passive")
    return InstallerStart{program, {"/i"}, {"/passive", "/norestart", "RESTARTLAUNCHER=1"}};
  return std::unexpected("the installer mode \"" + std::string(install_mode) +
                         "\" is not known to this launcher: the update is not installed");
}

void remove_stale_packages(const Settings& settings) {
  auto target = install_target(settings);
  if (!target) return;
  const std::string prefix = pending_prefix(*target);
  std::error_code error;
  for (std::filesystem::directory_iterator it(target->parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (!name.starts_with(prefix)) continue;
    const auto installs = installer_package_version(name, prefix);
    if (!installs && name.size() != prefix.size() + kPendingSuffix) continue;
    // Only a regular file that no install holds locked: a link or a live install's file stays.
    const auto fd = open_fd(it->path(), {Access::Read, OpenFlag::NonBlocking}, 0, FollowLinks::No);
    if (!fd) continue;
    const auto facts = file_facts(*fd);
    if (!facts || facts->kind != FileKind::Regular) continue;
    // Another launcher's install creates its file a moment before it locks it: a fresh file stays.
    std::error_code dated;
    const auto written = std::filesystem::last_write_time(it->path(), dated);
    if (dated || std::filesystem::file_time_type::clock::now() - written <= kFreshPackageAge) continue;
    if (const auto locked = try_lock_exclusive(*fd); !locked || !*locked) continue;
    // The installer of a newer version ran and nobody holds its package: had it finished, this would be
    // that version.
    if (installs && newer_than_running(*installs, settings.current_version))
      std::fprintf(stderr, "[updater] the installer of version %s did not finish: version %s stays installed\n",
                   installs->c_str(), settings.current_version.c_str());
    std::error_code removed;
    if (std::filesystem::remove(it->path(), removed))
      std::fprintf(stderr, "[updater] removed the stale package %s\n", path_to_utf8(it->path()).c_str());
  }
}

Outcome<std::optional<Update>> read_manifest(std::string_view text, const Settings& settings) {
  const auto fault = [](std::string_view reason) { return "the update manifest is invalid: " + std::string(reason); };
  auto doc = jr::parse(text);
  if (!doc) return std::unexpected(fault(doc.error()));
  if (doc->type != jr::Value::Type::Object) return std::unexpected(fault(jr::invalid_type(*doc, "a manifest object")));

  std::optional<std::string> version;
  Update update;
  Package top;
  std::optional<Package> platform;
  const std::string target = settings.target;
  const jr::Field fields[] = {
      {"version", jr::store_into(version, &jr::read_optional_string)},
      {"notes", jr::store_into(update.body, &jr::read_optional_string)},
      {"pub_date", jr::store_into(update.date, &jr::read_optional_string)},
      {"url", jr::store_into(top.url, &jr::read_optional_string)},
      {"signature", jr::store_into(top.signature, &jr::read_optional_string)},
      {"platforms", [&](const jr::Value& v) { return read_platforms(v, target, platform); }},
  };
  if (auto ok = jr::read_record(*doc, fields, "a manifest object"); !ok) return std::unexpected(fault(ok.error()));
  if (!version) return std::unexpected(fault(jr::missing_field("version")));

  auto offered = parse_version(*version, LeadingV::Allowed);
  if (!offered) return std::unexpected(fault(offered.error()));
  auto current = parse_version(settings.current_version, LeadingV::Allowed);
  if (!current) return std::unexpected("the running version is not a semantic version: " + settings.current_version);
  if (compare_versions(*offered, *current) <= 0) return std::optional<Update>();

  const Package* package = platform ? &*platform : nullptr;
  if (!package && top.url && top.signature) package = &top;
  if (!package)
    return std::unexpected("the update manifest offers no package for " + settings.target + " (version " + *version +
                           ")");
  update.version = *version;
  update.current_version = settings.current_version;
  update.url = *package->url;
  update.signature = *package->signature;
  return std::optional<Update>(std::move(update));
}

Outcome<std::optional<Update>> check_for_update(const Settings& settings, Millis timeout) {
  if (!is_https_url(settings.endpoint))
    return std::unexpected("the update endpoint must be an https URL: " + shown_url(settings.endpoint));
  std::string body;
  FetchOptions options;
  options.url = settings.endpoint;
  options.ca_file = settings.ca_file;
  options.system_trust = settings.system_trust;
  options.connect_timeout = settings.connect_timeout;
  options.total_timeout = timeout;
  options.max_bytes = kMaxManifestBytes;
  options.on_data = [&](std::span<const char> piece) -> Outcome<void> {
    body.append(piece.data(), piece.size());
    return {};
  };
  const std::uint16_t status = QL_TRY(https_get(options));
  if (status == 204) return std::optional<Update>();
  if (status != 200)
    return std::unexpected("the update server answered status " + std::to_string(status) + " for " +
                           shown_url(settings.endpoint));
  return read_manifest(body, settings);
}

namespace {

// The install itself; its caller holds the gate's claim.
Outcome<std::filesystem::path> install_package(const Settings& settings, const Update& update,
                                               const Progress& progress) {
  if (!is_https_url(update.url))
    return std::unexpected("the update package must come over https: " + shown_url(update.url));
  // Nothing is fetched for an installer this build cannot start.
  if (settings.installer && !*settings.installer) return std::unexpected(settings.installer->error());
  std::filesystem::path target = QL_TRY(install_target(settings));
  remove_stale_packages(settings);
  // Nothing is fetched when the folder cannot take the new file.
  PendingFile pending = QL_TRY(PendingFile::create(
      target, settings.installer ? installer_package_prefix(target, update.version) : pending_prefix(target)));

  FetchOptions options;
  options.url = update.url;
  options.ca_file = settings.ca_file;
  options.system_trust = settings.system_trust;
  options.connect_timeout = settings.connect_timeout;
  options.stall_timeout = settings.stall_timeout;
  options.min_rate =
      FetchOptions::MinimumRate{settings.rate_grace, settings.min_average_rate, settings.package_time_cap};
  options.max_bytes = kMaxPackageBytes;
  options.on_head = [&](std::optional<std::uint64_t> length) -> Outcome<void> {
    if (progress.started) progress.started(length);
    return {};
  };
  options.on_data = [&](std::span<const char> piece) -> Outcome<void> {
    if (auto written = write_all(pending.fd(), std::string_view(piece.data(), piece.size())); !written)
      return std::unexpected(io_text("cannot write the update", written.error()));
    if (progress.piece) progress.piece(piece.size());
    return {};
  };
  const std::uint16_t status = QL_TRY(https_get(options));
  if (status != 200)
    return std::unexpected("the update server answered status " + std::to_string(status) + " for " +
                           shown_url(update.url));
  if (progress.finished) progress.finished();

  // Held from here until it is in place or started: the bytes checked are the bytes used.
  QL_TRY(pending.hold());
  // Only a package whose signature verifies, for the version the manifest offered, becomes executable.
  QL_TRY(verify_package(settings.pubkey, update.signature, pending.fd(), update.version, kMaxPackageBytes));

  if (auto marked = set_mode_bits(pending.fd(), 0755); !marked)
    return std::unexpected(io_text("cannot mark the update executable", marked.error()));
  if (auto synced = sync_fd(pending.fd()); !synced)
    return std::unexpected(io_text("cannot flush the update", synced.error()));
  if (progress.verified) progress.verified(pending.path());
  if (settings.installer) {
    // The installer opens the verified file, which stays held until it runs: the share the hold leaves
    // (reading) is all the installer needs.
    const InstallerStart& installer = **settings.installer;
    const std::string package = path_to_utf8(pending.path());
    if (path_from_utf8(package) != pending.path())
      return std::unexpected("cannot start the update's installer: the package's path " + package +
                             " is not valid Unicode");
    std::vector<std::string> arguments = installer.before;
    arguments.push_back(package);
    arguments.insert(arguments.end(), installer.after.begin(), installer.after.end());
    if (auto started = platform::start_program(installer.program, arguments); !started)
      return std::unexpected("the update's installer: " + start_failure(installer.program, started.error()));
    std::fprintf(stderr, "[updater] the installer of version %s runs: %s\n", update.version.c_str(), package.c_str());
    // It stays while the installer runs; a later start-up sweeps it once nobody holds it.
    pending.keep();
    return pending.path();
  }
  if (auto renamed = pending.rename_onto(target); !renamed)
    return std::unexpected(io_text("cannot put the update in place of " + path_to_utf8(target), renamed.error()));
  pending.keep();
  if (auto synced = sync_directory(target.parent_path()); !synced) return std::unexpected(synced.error().message);
  return target;
}

}  // namespace

Outcome<std::filesystem::path> download_and_install(const Settings& settings, const Update& update,
                                                    const Progress& progress) {
  const auto claim = QL_TRY(claim_install(*settings.flags));
  return install_package(settings, update, progress);
}

namespace {

// The settings with the system trust of the handle that a check or an install runs for.
Settings for_handle(const Settings& settings, const AppHandle& app) {
  Settings out = settings;
  out.system_trust = app.capabilities().tls_trust;
  return out;
}

}  // namespace

void Updater::check(const std::shared_ptr<AppHandle>& app, std::optional<Millis> timeout, Resolver resolver) {
  auto owned = std::make_shared<Resolver>(std::move(resolver));
  app->runtime().spawn([this, self = shared_from_this(), app, owned, timeout] {
    auto found = check_for_update(for_handle(settings_, *app), timeout.value_or(settings_.check_timeout));
    // A failed check says nothing about the offer: the held handle stays.
    if (!found) return owned->reject(found.error());
    if (!*found) {
      // No update any more (withdrawn, or the running version caught up): nothing may install it.
      {
        std::lock_guard lock(mutex_);
        latest_.reset();
      }
      return owned->resolve(nullptr);
    }
    std::uint64_t rid = 0;
    {
      // The same offer again keeps its handle (the caption's button and the about tab check on their
      // own); another offer replaces it: only the latest can be installed.
      std::lock_guard lock(mutex_);
      if (latest_ && same_offer(latest_->update, **found)) {
        rid = latest_->rid;
        latest_->update = **found;
      } else {
        rid = next_rid_++;
        latest_ = Handle{rid, **found};
      }
    }
    const Update& update = **found;
    owned->resolve(PageValue{
        {"rid", rid},
        {"version", update.version},
        {"currentVersion", update.current_version},
        {"date", update.date ? PageValue(*update.date) : PageValue(nullptr)},
        {"body", update.body ? PageValue(*update.body) : PageValue(nullptr)},
    });
  });
}

void Updater::download_and_install(const std::shared_ptr<AppHandle>& app, std::uint64_t rid, Resolver resolver) {
  std::optional<Update> update;
  {
    std::lock_guard lock(mutex_);
    if (latest_ && latest_->rid == rid) update = latest_->update;
  }
  if (!update) return resolver.reject("no update with rid " + std::to_string(rid) + " is offered; check again");
  auto claim = claim_install(*settings_.flags);
  if (!claim) return resolver.reject(claim.error());

  auto owned = std::make_shared<Resolver>(std::move(resolver));
  auto held = std::make_shared<OperationClaim>(std::move(*claim));
  app->runtime().spawn([this, self = shared_from_this(), app, owned, held, rid, update = std::move(*update)] {
    Progress progress;
    const std::string event(kProgressEvent);
    progress.started = [&](std::optional<std::uint64_t> length) {
      app->emit(event, progress_event(rid, "Started",
                                      PageValue{{"contentLength", length ? PageValue(*length) : PageValue(nullptr)}}));
    };
    progress.piece = [&](std::size_t piece) {
      app->emit(event, progress_event(rid, "Progress", PageValue{{"chunkLength", piece}}));
    };
    progress.finished = [&] { app->emit(event, progress_event(rid, "Finished", std::nullopt)); };

    const auto outcome = [&]() -> Outcome<void> {
      const auto installed = QL_TRY(install_package(for_handle(settings_, *app), update, progress));
      if (!settings_.restart) return {};
      if (auto restarted = settings_.restart(installed); !restarted)
        return std::unexpected((settings_.installer ? "the update's installer runs, but the launcher did not end: "
                                                    : "the update is installed, but the launcher did not restart: ") +
                               restarted.error());
      return {};
    }();
    // Held through the restart; given back before the answer, which may let the page start a download.
    held->release();
    if (!outcome) return owned->reject(outcome.error());
    owned->resolve(nullptr);
  });
}

}  // namespace ql::shell::updater

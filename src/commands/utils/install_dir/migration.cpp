#include "commands/utils/install_dir/migration.hpp"

#include <algorithm>
#include <utility>

#include "lib/event_names.hpp"
#include "lib/file_names.hpp"
#include "lib/folder_tree.hpp"
#include "lib/install_base.hpp"
#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"
#include "lib/timings.hpp"
#include "lib/tree_walk.hpp"
#include "lib/try.hpp"

namespace ql {
namespace fs = std::filesystem;
namespace {

// The path's names as written: the root name (a drive on Windows), then every name, with repeated and
// trailing separators and "." components left out. Whether the path is absolute is not among them.
std::vector<fs::path::string_type> path_names(const fs::path& p) {
  std::vector<fs::path::string_type> names;
  if (p.has_root_name()) names.push_back(p.root_name().native());
  for (const auto& name : p.relative_path()) {
    if (!name.empty() && name != ".") names.push_back(name.native());
  }
  return names;
}

// One is the other or lies inside it, compared name by name as the system compares names.
bool overlaps(const fs::path& a, const fs::path& b) {
  const auto x = path_names(a);
  const auto y = path_names(b);
  const std::size_t n = std::min(x.size(), y.size());
  return std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin(), &same_file_name);
}

// Counts the files and links; whatever cannot be read is passed over.
class TreeCount final : public TreeVisitor {
 public:
  SysResult<Visit> entry(const OpenFolder&, const fs::path&, const EntryInfo& info) override {
    if (info.kind == EntryKind::File || info.kind == EntryKind::Link) {
      ++measure.files;
      measure.bytes += info.size;
    }
    return info.kind == EntryKind::Folder ? Visit::Enter : Visit::Pass;
  }
  std::optional<std::error_code> failed(const std::error_code&) override { return std::nullopt; }

  TreeMeasure measure;
};

// Copies into a destination tree walked alongside the source: each folder is made before it is
// entered and gets its attributes once everything in it is copied.
class TreeCopy final : public TreeVisitor {
 public:
  TreeCopy(FolderPath to, MigrationProgress& progress) : to_(std::move(to)), progress_(progress) {}

  SysResult<Visit> entry(const OpenFolder& from, const fs::path& name, const EntryInfo& info) override {
    switch (info.kind) {
      case EntryKind::Folder:
        QL_TRY(to_.current().make_folder(name));
        return Visit::Enter;
      case EntryKind::File:
        progress_.done += QL_TRY(from.copy_file(name, to_.current(), info));
        progress_.emit_when_due();
        break;
      case EntryKind::Link:
        progress_.done += QL_TRY(from.copy_link(name, to_.current(), info));
        progress_.emit_when_due();
        break;
      case EntryKind::Other:
        // Sockets, FIFOs and devices have no place in a game folder and are left out (measure agrees).
        break;
    }
    return Visit::Pass;
  }
  SysResult<void> entered(const OpenFolder&, const fs::path& name, const EntryInfo&) override {
    return to_.enter(name);
  }
  SysResult<void> left(const OpenFolder&, const fs::path&, const EntryInfo& info) override {
    QL_TRY(to_.current().set_attributes(info));
    return to_.leave();
  }

  const OpenFolder& destination() const { return to_.current(); }

 private:
  FolderPath to_;
  MigrationProgress& progress_;
};

std::error_code plain_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

void remove_all_quietly(const fs::path& p) { (void)remove_tree(p); }

void remove_empty_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

Result<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(app_error_from_io(ec));
  return {};
}

// A failed write is told apart from a refused folder by its code: the folder itself was fine.
Result<void> store_choice(AppHandle& app, const std::optional<std::string>& value) {
  if (auto saved = save_install_dir_setting(value, app.env()); !saved) {
    AppError error = std::move(saved.error());
    error.code = std::string(kSettingsNotSaved);
    return std::unexpected(std::move(error));
  }
  return {};
}

// The environments whose folders the current base holds.
std::vector<std::string_view> installed_environments(const fs::path& current) {
  std::vector<std::string_view> envs;
  for (const std::string_view env : kEnvironments) {
    std::error_code ec;
    if (fs::is_directory(current / env, ec)) envs.push_back(env);
  }
  return envs;
}

fs::path staging_folder(const fs::path& target, std::string_view env) {
  return target / ("." + std::string(env) + ".migrating");
}

// The new base as the move found or made it: a refusal takes back a folder the move made.
struct NewBase {
  fs::path path;
  bool existed = false;

  AppError refuse(AppError error) const {
    if (!existed) remove_empty_quietly(path);
    return error;
  }
};

// Makes the new base and proves that a file can be written in it.
Result<NewBase> probe_target(const fs::path& target) {
  std::error_code ec;
  NewBase base{target, fs::exists(fs::symlink_status(target, ec))};
  QL_TRY(create_folders(target));
  auto probe =
      open_fd(target / kWriteProbeName, {Access::Write, OpenFlag::Create | OpenFlag::Truncate}, 0644, FollowLinks::No);
  if (!probe) return std::unexpected(base.refuse(app_error(ErrorKind::InvalidPath, "The folder is not writable")));
  probe->reset();
  fs::remove(target / kWriteProbeName, ec);
  return base;
}

// Neither base may lie inside the other once links are resolved.
Result<void> refuse_overlap(const fs::path& current, const NewBase& base) {
  std::error_code ca;
  std::error_code cb;
  const auto real_current = fs::canonical(current, ca);
  const auto real_target = fs::canonical(base.path, cb);
  if (!ca && !cb && overlaps(real_current, real_target))
    return std::unexpected(base.refuse(app_error(ErrorKind::InvalidPath, "The new folder overlaps the current one")));
  return {};
}

// Where an environment goes, the new base may hold nothing or an empty folder.
Result<void> refuse_non_empty_destination(const NewBase& base, const std::vector<std::string_view>& envs) {
  for (const std::string_view env : envs) {
    const fs::path destination = base.path / env;
    std::error_code sc;
    const auto status = fs::status(destination, sc);
    if (sc || !fs::exists(status)) continue;
    bool acceptable = false;
    if (fs::is_directory(status)) {
      std::error_code lc;
      fs::directory_iterator it(destination, lc);
      acceptable = !lc && it == fs::directory_iterator();
    }
    if (!acceptable) {
      return std::unexpected(
          base.refuse(app_error(ErrorKind::DestinationNotEmpty, "The destination already contains files")));
    }
  }
  return {};
}

struct PlacedEnv {
  bool copied = false;
  fs::path source;
  fs::path destination;
};

// Puts every placed environment back; gives the folders it could not put back, for the error.
std::vector<std::string> rollback_migration(const std::vector<PlacedEnv>& placed, const fs::path& target,
                                            const MigrationHooks& hooks) {
  std::vector<std::string> left;
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (it->copied) {
      remove_all_quietly(it->destination);
    } else if (hooks.rename(it->destination, it->source)) {
      left.push_back(path_to_utf8(it->destination));
    }
  }
  for (const std::string_view env : kEnvironments) remove_all_quietly(staging_folder(target, env));
  remove_empty_quietly(target);
  return left;
}

AppError with_rollback_note(AppError error, const std::vector<std::string>& left) {
  for (const auto& folder : left) error.message += " ; the folder could not be moved back and was left at " + folder;
  return error;
}

// The environments' way into the new base, one at a time, and what has been placed there for the way
// back.
class EnvironmentMove {
 public:
  EnvironmentMove(AppHandle& app, const fs::path& current, const fs::path& target, const MigrationHooks& hooks)
      : current_(current), target_(target), hooks_(hooks) {
    progress_.app = &app;
    progress_.interval = app.timings().migration_progress_interval;
  }

  // Measures what will move and reports 0 %.
  void start(const std::vector<std::string_view>& envs) {
    for (const std::string_view env : envs) {
      pending_.push_back({env, measure_tree(current_ / env).bytes});
      progress_.total += pending_.back().bytes;
    }
    progress_.last = std::chrono::steady_clock::now();
    progress_.emit_now();
  }

  // Every environment started, in turn; the first failure ends the walk.
  Result<void> place_all() {
    for (const auto& env : pending_) QL_TRY(place(env));
    return {};
  }

  // The step's failure, after everything placed so far has been put back.
  Result<void> or_roll_back(Result<void> step) const {
    if (step) return step;
    return std::unexpected(with_rollback_note(std::move(step.error()), rollback_migration(placed_, target_, hooks_)));
  }

  // The copied sources and the emptied old base go, and 100 % is reported. Gives the sources that
  // could not be removed, joined with " ; ", or nothing.
  std::optional<std::string> remove_sources() {
    std::vector<std::string> warnings;
    for (const auto& env : placed_) {
      if (!env.copied) continue;
      if (!remove_tree(env.source)) warnings.push_back(path_to_utf8(env.source));
    }
    remove_empty_quietly(current_);
    progress_.done = progress_.total;
    progress_.emit_now();

    if (warnings.empty()) return std::nullopt;
    std::string joined;
    for (const auto& w : warnings) joined += (joined.empty() ? "" : " ; ") + w;
    return joined;
  }

 private:
  struct PendingEnv {
    std::string_view name;
    std::uint64_t bytes = 0;
  };

  // Renamed when the file system allows it, otherwise copied through its staging folder and verified.
  Result<void> place(const PendingEnv& env) {
    const fs::path source = current_ / env.name;
    const fs::path destination = target_ / env.name;
    // What the refusals let through in its place (an empty folder, a link) makes room.
    std::error_code dc;
    if (fs::exists(fs::symlink_status(destination, dc)) && !fs::remove(destination, dc) && dc) {
      return std::unexpected(app_error_from_io(dc));
    }
    if (!hooks_.rename(source, destination)) {
      progress_.done += env.bytes;
      progress_.emit_when_due();
      placed_.push_back({false, source, destination});
      return {};
    }
    QL_TRY(copy_through_staging(source, staging_folder(target_, env.name), destination));
    placed_.push_back({true, source, destination});
    return {};
  }

  // A failure leaves no staging folder behind.
  Result<void> copy_through_staging(const fs::path& source, const fs::path& staging, const fs::path& destination) {
    remove_all_quietly(staging);
    auto copied = [&]() -> Result<void> {
      QL_TRY(copy_tree_with_progress(source, staging, progress_));
      if (measure_tree(source) != measure_tree(staging))
        return std::unexpected(app_error(ErrorKind::Io, "Copy verification failed"));
      if (auto rc = hooks_.rename(staging, destination)) return std::unexpected(app_error_from_io(rc));
      return {};
    }();
    if (!copied) remove_all_quietly(staging);
    return copied;
  }

  const fs::path& current_;
  const fs::path& target_;
  const MigrationHooks& hooks_;
  MigrationProgress progress_;
  std::vector<PendingEnv> pending_;
  std::vector<PlacedEnv> placed_;
};

}  // namespace

TreeMeasure measure_tree(const fs::path& folder) {
  auto opened = OpenFolder::open(folder);
  if (!opened) return {};
  TreeCount count;
  (void)walk_tree(std::move(*opened), count);  // a walk cut short gives what it counted
  return count.measure;
}

int migration_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

void MigrationProgress::emit_now() const {
  if (app != nullptr) app->emit(event::kMigrationProgress, migration_percent(done, total));
}

void MigrationProgress::emit_when_due() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last < interval) return;
  last = now;
  if (app != nullptr) app->emit(event::kMigrationProgress, std::min(migration_percent(done, total), 99));
}

Result<void> copy_tree_with_progress(const fs::path& source, const fs::path& destination, MigrationProgress& progress) {
  QL_TRY(create_folders(destination));
  auto from = OpenFolder::open(source);
  if (!from) return std::unexpected(app_error_from_io(from.error()));
  // The top folder keeps its own mode and times too, as every folder inside does.
  const auto info = from->info();
  if (!info) return std::unexpected(app_error_from_io(info.error()));
  auto to = OpenFolder::open(destination, FollowLinks::No);
  if (!to) return std::unexpected(app_error_from_io(to.error()));
  auto to_path = FolderPath::start(std::move(*to));
  if (!to_path) return std::unexpected(app_error_from_io(to_path.error()));
  TreeCopy copy(std::move(*to_path), progress);
  if (auto ok = walk_tree(std::move(*from), copy); !ok) return std::unexpected(app_error_from_io(ok.error()));
  if (auto ok = copy.destination().set_attributes(*info); !ok) return std::unexpected(app_error_from_io(ok.error()));
  return {};
}

bool same_path_text(const fs::path& a, const fs::path& b) {
  return a.has_root_directory() == b.has_root_directory() && path_names(a) == path_names(b);
}

Result<std::optional<std::string>> migrate_install_dir(AppHandle& app, const fs::path& current, const fs::path& target,
                                                       const std::optional<std::string>& value,
                                                       const MigrationHooks& given_hooks) {
  MigrationHooks hooks = given_hooks;
  if (!hooks.rename) hooks.rename = &plain_rename;

  if (same_path_text(current, target)) {
    QL_TRY(store_choice(app, value));
    return std::nullopt;
  }
  const auto envs = installed_environments(current);
  // Nothing to move: the new base only has to exist and take files, so that the first install is not
  // sent into a folder it cannot write.
  const NewBase base = QL_TRY(probe_target(target));
  if (envs.empty()) {
    QL_TRY(store_choice(app, value));
    return std::nullopt;
  }

  QL_TRY(refuse_overlap(current, base));
  QL_TRY(refuse_non_empty_destination(base, envs));

  // From here on a failure puts back what was placed; the sources go only once the choice is stored.
  EnvironmentMove move(app, current, target, hooks);
  move.start(envs);
  QL_TRY(move.or_roll_back(move.place_all()));
  QL_TRY(move.or_roll_back(store_choice(app, value)));
  return move.remove_sources();
}

}  // namespace ql

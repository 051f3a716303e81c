#include "commands/utils/install_dir/migration.hpp"

#include <algorithm>
#include <array>

#include "lib/event_names.hpp"
#include "lib/folder_tree.hpp"
#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"
#include "lib/timings.hpp"
#include "lib/try.hpp"

namespace ql {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 2> kEnvironments = {"stable", "beta"};

AppError io_error(const std::error_code& ec) { return app_error_from_io(ec); }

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

// One is the other or lies inside it, compared name by name.
bool overlaps(const fs::path& a, const fs::path& b) {
  const auto x = path_names(a);
  const auto y = path_names(b);
  const std::size_t n = std::min(x.size(), y.size());
  return std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin());
}

void measure_into(const OpenFolder& folder, TreeMeasure& out) {
  auto names = folder.names();
  if (!names) return;
  for (const auto& name : *names) {
    auto info = folder.info(name);
    if (!info) continue;
    if (info->kind == EntryKind::Folder) {
      if (auto child = folder.child(name)) measure_into(*child, out);
    } else if (info->kind == EntryKind::File || info->kind == EntryKind::Link) {
      ++out.files;
      out.bytes += info->size;
    }
  }
}

SysResult<void> copy_dir(const OpenFolder& from, const OpenFolder& to, MigrationProgress& progress) {
  const auto names = QL_TRY(from.names());
  for (const auto& name : names) {
    const auto info = QL_TRY(from.info(name));
    switch (info.kind) {
      case EntryKind::Folder: {
        QL_TRY(to.make_folder(name));
        const auto child_from = QL_TRY(from.child(name));
        const auto child_to = QL_TRY(to.child(name));
        QL_TRY(copy_dir(child_from, child_to, progress));
        QL_TRY(child_to.set_attributes(info));
        break;
      }
      case EntryKind::File:
        progress.done += QL_TRY(from.copy_file(name, to, info));
        progress.emit_when_due();
        break;
      case EntryKind::Link:
        progress.done += QL_TRY(from.copy_link(name, to, info));
        progress.emit_when_due();
        break;
      case EntryKind::Other:
        // Sockets, FIFOs and devices have no place in a game folder and are left out (measure agrees).
        break;
    }
  }
  return {};
}

std::error_code plain_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

void remove_all_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove_all(p, ignored);
}

void remove_empty_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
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
  for (std::string_view env : kEnvironments) remove_all_quietly(target / ("." + std::string(env) + ".migrating"));
  remove_empty_quietly(target);
  return left;
}

AppError with_rollback_note(AppError error, const std::vector<std::string>& left) {
  for (const auto& folder : left) error.message += " ; the folder could not be moved back and was left at " + folder;
  return error;
}

}  // namespace

TreeMeasure measure_tree(const fs::path& folder) {
  TreeMeasure out;
  if (auto opened = OpenFolder::open(folder)) measure_into(*opened, out);
  return out;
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
  emit_now();
}

Result<void> copy_tree_with_progress(const fs::path& source, const fs::path& destination, MigrationProgress& progress) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(io_error(ec));
  const auto from = OpenFolder::open(source);
  if (!from) return std::unexpected(io_error(from.error()));
  const auto to = OpenFolder::open(destination, FollowLinks::No);
  if (!to) return std::unexpected(io_error(to.error()));
  if (auto ok = copy_dir(*from, *to, progress); !ok) return std::unexpected(io_error(ok.error()));
  // The top folder keeps its own mode and times too, as every folder inside does.
  const auto info = from->info();
  if (!info) return std::unexpected(io_error(info.error()));
  if (auto ok = to->set_attributes(*info); !ok) return std::unexpected(io_error(ok.error()));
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
  const auto store = [&]() -> Result<void> {
    QL_TRY(save_install_dir_setting(value, app.env()));
    return {};
  };

  if (same_path_text(current, target)) {
    QL_TRY(store());
    return std::nullopt;
  }

  std::vector<std::string> envs;
  for (std::string_view env : kEnvironments) {
    std::error_code ec;
    if (fs::is_directory(current / env, ec)) envs.emplace_back(env);
  }
  std::error_code ec;
  if (envs.empty()) {
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(io_error(ec));
    QL_TRY(store());
    return std::nullopt;
  }

  const bool existed = fs::exists(fs::symlink_status(target, ec));
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(io_error(ec));

  {
    auto probe = open_fd(target / kWriteProbeName, OpenMode::WriteTruncate, 0644, FollowLinks::No);
    if (!probe) return std::unexpected(app_error(ErrorKind::InvalidPath, "The folder is not writable"));
    probe->reset();
    fs::remove(target / kWriteProbeName, ec);
  }

  const auto remove_created_target = [&] {
    if (!existed) remove_empty_quietly(target);
  };
  {
    std::error_code ca;
    std::error_code cb;
    const auto real_current = fs::canonical(current, ca);
    const auto real_target = fs::canonical(target, cb);
    if (!ca && !cb && overlaps(real_current, real_target)) {
      remove_created_target();
      return std::unexpected(app_error(ErrorKind::InvalidPath, "The new folder overlaps the current one"));
    }
  }

  for (const auto& env : envs) {
    const fs::path destination = target / env;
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
      remove_created_target();
      return std::unexpected(app_error(ErrorKind::DestinationNotEmpty, "The destination already contains files"));
    }
  }

  std::vector<TreeMeasure> measures;
  MigrationProgress progress;
  progress.app = &app;
  progress.interval = app.timings().migration_progress_interval;
  for (const auto& env : envs) {
    measures.push_back(measure_tree(current / env));
    progress.total += measures.back().bytes;
  }
  progress.last = std::chrono::steady_clock::now();
  progress.emit_now();

  std::vector<PlacedEnv> placed;
  const auto fail = [&](AppError error) -> Result<std::optional<std::string>> {
    return std::unexpected(with_rollback_note(std::move(error), rollback_migration(placed, target, hooks)));
  };
  for (std::size_t i = 0; i < envs.size(); ++i) {
    const fs::path source = current / envs[i];
    const fs::path destination = target / envs[i];
    const fs::path staging = target / ("." + envs[i] + ".migrating");
    std::error_code dc;
    if (fs::exists(fs::symlink_status(destination, dc)) && !fs::remove(destination, dc) && dc) {
      return fail(io_error(dc));
    }
    if (!hooks.rename(source, destination)) {
      progress.done += measures[i].bytes;
      progress.emit_when_due();
      placed.push_back({false, source, destination});
      continue;
    }
    remove_all_quietly(staging);
    if (auto copied = copy_tree_with_progress(source, staging, progress); !copied) {
      remove_all_quietly(staging);
      return fail(std::move(copied.error()));
    }
    if (measure_tree(source) != measure_tree(staging)) {
      remove_all_quietly(staging);
      return fail(app_error(ErrorKind::Io, "Copy verification failed"));
    }
    if (auto rc = hooks.rename(staging, destination)) {
      remove_all_quietly(staging);
      return fail(io_error(rc));
    }
    placed.push_back({true, source, destination});
  }

  if (auto stored = store(); !stored) return fail(std::move(stored.error()));

  std::vector<std::string> warnings;
  for (const auto& env : placed) {
    if (!env.copied) continue;
    std::error_code rc;
    fs::remove_all(env.source, rc);
    if (rc) warnings.push_back(path_to_utf8(env.source));
  }
  remove_empty_quietly(current);
  progress.done = progress.total;
  progress.emit_now();

  if (warnings.empty()) return std::nullopt;
  std::string joined;
  for (const auto& w : warnings) joined += (joined.empty() ? "" : " ; ") + w;
  return joined;
}

}  // namespace ql

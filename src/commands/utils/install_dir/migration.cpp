#include "commands/utils/install_dir/migration.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "lib/event_names.hpp"
#include "lib/fd.hpp"
#include "lib/settings_store.hpp"
#include "lib/timings.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 2> kEnvironments = {"stable", "beta"};

AppError io_error(const std::error_code& ec) { return app_error_from_io(ec); }

std::vector<std::string> path_names(const fs::path& p) {
  std::vector<std::string> names;
  std::string_view text = p.native();
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t slash = std::min(text.find('/', at), text.size());
    const std::string_view name = text.substr(at, slash - at);
    if (!name.empty() && name != ".") names.emplace_back(name);
    at = slash + 1;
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

// A listing of one open folder; entries "." and ".." left out.
class DirListing {
 public:
  static SysResult<DirListing> open(const UniqueFd& folder) {
    const int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(last_os_error());
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
      const auto error = last_os_error();
      ::close(copy);
      return std::unexpected(error);
    }
    return DirListing(dir);
  }
  // The next name, or nothing at the end; a read failure is an error.
  SysResult<std::optional<std::string>> next() {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_.get());
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(last_os_error());
        return std::optional<std::string>();
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return std::optional<std::string>(std::string(name));
    }
  }

 private:
  explicit DirListing(DIR* dir) : dir_(dir, &::closedir) {}
  std::unique_ptr<DIR, int (*)(DIR*)> dir_;
};

SysResult<UniqueFd> open_child_dir(const UniqueFd& parent, const std::string& name) {
  const int fd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  return UniqueFd(fd);
}

SysResult<struct stat> stat_child(const UniqueFd& parent, const std::string& name) {
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_os_error());
  return st;
}

void measure_into(const UniqueFd& folder, TreeMeasure& out) {
  auto listing = DirListing::open(folder);
  if (!listing) return;
  for (;;) {
    auto name = listing->next();
    if (!name || !*name) return;
    auto st = stat_child(folder, **name);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      if (auto child = open_child_dir(folder, **name)) measure_into(*child, out);
    } else if (S_ISREG(st->st_mode) || S_ISLNK(st->st_mode)) {
      ++out.files;
      out.bytes += static_cast<std::uint64_t>(st->st_size);
    }
  }
}

// Kernel copy first; sendfile or plain reads where the file systems refuse it.
SysResult<std::uint64_t> copy_bytes(const UniqueFd& in, const UniqueFd& out) {
  std::uint64_t copied = 0;
  bool kernel_copy = true;
  for (;;) {
    ssize_t n = -1;
    if (kernel_copy) {
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernel_copy = false;
        continue;
      }
    } else {
      n = ::sendfile(out.get(), in.get(), nullptr, std::size_t{1} << 30);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return copied;
    copied += static_cast<std::uint64_t>(n);
  }
}

SysResult<void> copy_file_at(const UniqueFd& from_dir, const UniqueFd& to_dir, const std::string& name,
                             const struct stat& st, MigrationProgress& progress) {
  const int in_fd = ::openat(from_dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in_fd < 0) return std::unexpected(last_os_error());
  const UniqueFd in(in_fd);
  const int out_fd =
      ::openat(to_dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out_fd < 0) return std::unexpected(last_os_error());
  UniqueFd out(out_fd);
  const auto copied = QL_TRY(copy_bytes(in, out));
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return std::unexpected(last_os_error());
  const std::array<timespec, 2> times = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times.data()) != 0) return std::unexpected(last_os_error());
  if (auto ec = out.close()) return std::unexpected(ec);
  progress.done += copied;
  progress.emit_when_due();
  return {};
}

SysResult<void> copy_link_at(const UniqueFd& from_dir, const UniqueFd& to_dir, const std::string& name,
                             const struct stat& st, MigrationProgress& progress) {
  std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
  const ssize_t n = ::readlinkat(from_dir.get(), name.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(last_os_error());
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), to_dir.get(), name.c_str()) != 0) return std::unexpected(last_os_error());
  progress.done += static_cast<std::uint64_t>(n);
  progress.emit_when_due();
  return {};
}

SysResult<void> copy_dir_attributes(const UniqueFd& to, const struct stat& st) {
  if (::fchmod(to.get(), st.st_mode & 07777) != 0) return std::unexpected(last_os_error());
  const std::array<timespec, 2> times = {st.st_atim, st.st_mtim};
  if (::futimens(to.get(), times.data()) != 0) return std::unexpected(last_os_error());
  return {};
}

SysResult<void> copy_dir(const UniqueFd& from, const UniqueFd& to, MigrationProgress& progress) {
  auto listing = QL_TRY(DirListing::open(from));
  for (;;) {
    const auto name = QL_TRY(listing.next());
    if (!name) return {};
    const auto st = QL_TRY(stat_child(from, *name));
    if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(to.get(), name->c_str(), 0700) != 0) return std::unexpected(last_os_error());
      const auto child_from = QL_TRY(open_child_dir(from, *name));
      const auto child_to = QL_TRY(open_child_dir(to, *name));
      QL_TRY(copy_dir(child_from, child_to, progress));
      QL_TRY(copy_dir_attributes(child_to, st));
    } else if (S_ISREG(st.st_mode)) {
      QL_TRY(copy_file_at(from, to, *name, st, progress));
    } else if (S_ISLNK(st.st_mode)) {
      QL_TRY(copy_link_at(from, to, *name, st, progress));
    }
    // Sockets, FIFOs and devices have no place in a game folder and are left out (measure agrees).
  }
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
      left.push_back(utf8_lossy(it->destination.string()));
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
  auto fd = open_fd(folder, OpenMode::Directory);
  if (fd) measure_into(*fd, out);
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
  const auto from = open_fd(source, OpenMode::Directory);
  if (!from) return std::unexpected(io_error(from.error()));
  const auto to = open_fd(destination, OpenMode::Directory, 0, FollowLinks::No);
  if (!to) return std::unexpected(io_error(to.error()));
  if (auto ok = copy_dir(*from, *to, progress); !ok) return std::unexpected(io_error(ok.error()));
  // The top folder keeps its own mode and times too, as every folder inside does.
  struct stat st {};
  if (::fstat(from->get(), &st) != 0) return std::unexpected(io_error(last_os_error()));
  if (auto ok = copy_dir_attributes(*to, st); !ok) return std::unexpected(io_error(ok.error()));
  return {};
}

bool same_path_text(const fs::path& a, const fs::path& b) {
  return a.is_absolute() == b.is_absolute() && path_names(a) == path_names(b);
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
    if (rc) warnings.push_back(utf8_lossy(env.source.string()));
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

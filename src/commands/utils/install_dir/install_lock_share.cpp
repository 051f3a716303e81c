#include "commands/utils/install_dir/install_lock_share.hpp"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "commands/utils/install_dir/install_lock.hpp"
#include "lib/settings_store.hpp"

namespace ql {

// Holds the lock on a thread of its own: the last share may end on another thread than the one that
// took the lock (a watcher ends a launch's share), and a Windows mutex answers only to its owner thread.
class InstallLockKeeper {
 public:
  InstallLockKeeper() = default;
  InstallLockKeeper(const InstallLockKeeper&) = delete;
  InstallLockKeeper& operator=(const InstallLockKeeper&) = delete;
  ~InstallLockKeeper() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();  // the lock is free once the last share is gone
  }

  // Starts the thread and waits for its answer: the lock, or why it could not be taken.
  Result<void> take(const AppHandle& app) {
    try {
      thread_ = std::thread([this, &app] { keep(app); });
    } catch (const std::system_error& error) {
      return std::unexpected(app_error_from_task(error.what()));
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return taken_.has_value(); });
    return *taken_;
  }

 private:
  void keep(const AppHandle& app) {
    std::optional<FolderLock> held;
    Result<void> answer;
    try {
      auto locked = lock_install_folders(app);
      if (locked) {
        held.emplace(std::move(*locked));
      } else {
        answer = std::unexpected(std::move(locked.error()));
      }
    } catch (const std::exception& error) {
      answer = std::unexpected(app_error_from_task(error.what()));
    } catch (...) {
      answer = std::unexpected(app_error_from_task("the install lock could not be taken"));
    }
    std::unique_lock lock(mutex_);
    taken_ = std::move(answer);
    changed_.notify_all();
    if (held) changed_.wait(lock, [this] { return release_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Result<void>> taken_;
  bool release_ = false;
  std::thread thread_;
};

namespace {

struct Holds {
  // Held while a first share takes the lock, so that a second one shares it instead of waiting for it.
  std::mutex taking;
  // By settings folder, where the lock lies.
  std::map<std::filesystem::path, std::weak_ptr<InstallLockKeeper>> keepers;
};

Holds& holds() {
  static auto* h = new Holds();  // leaked: shares may end on detached watcher threads
  return *h;
}

}  // namespace

Result<InstallLockShare> share_install_lock(const AppHandle& app) {
  const auto settings = settings_path(app.env());
  if (!settings) return std::unexpected(app_error(ErrorKind::Io, std::string(kAppdataNotDefined)));
  const std::lock_guard lock(holds().taking);
  auto& slot = holds().keepers[settings->parent_path()];
  if (auto keeper = slot.lock()) return InstallLockShare(std::move(keeper));
  auto keeper = std::make_shared<InstallLockKeeper>();
  if (auto taken = keeper->take(app); !taken) return std::unexpected(std::move(taken.error()));
  slot = keeper;
  return InstallLockShare(std::move(keeper));
}

}  // namespace ql

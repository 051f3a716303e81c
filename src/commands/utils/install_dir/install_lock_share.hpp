#pragma once
// This process's hold on the install lock, shared by its operations. Within one process the operation
// gate decides who runs beside whom (a launch beside a download's transfer, two launches); the lock only
// keeps other launcher processes out. So the operations of one process share one hold: the first share
// takes the lock (waiting at most the timings' install_lock_wait), the last one to end gives it back.
#include <memory>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

class InstallLockKeeper;

// One share of the hold; move-only, the hold ends with the last share.
class InstallLockShare {
 public:
  explicit InstallLockShare(std::shared_ptr<InstallLockKeeper> keeper) : keeper_(std::move(keeper)) {}

 private:
  std::shared_ptr<InstallLockKeeper> keeper_;
};

// A share of the hold, taking the lock when this process holds none; a lock another launcher holds for
// the whole wait: busy kAnotherLauncherBusy, as lock_install_folders answers.
Result<InstallLockShare> share_install_lock(const AppHandle& app);

}  // namespace ql

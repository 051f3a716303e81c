#pragma once
// A clock for the watcher that moves only when it sleeps, and a wait for watchers to finish.
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "commands/utils/launch/watcher.hpp"

namespace ql::test {

class FakeWatcherClock final : public WatcherClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point() + elapsed_;
  }
  void sleep_for(Millis duration) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      elapsed_ += duration;
      hook = std::exchange(on_first_sleep, nullptr);
    }
    if (hook) hook();
  }
  // Runs once, inside the first sleep (set before the watcher starts).
  std::function<void()> on_first_sleep;

  Millis elapsed() {
    std::lock_guard lock(mutex_);
    return elapsed_;
  }

 private:
  std::mutex mutex_;
  Millis elapsed_{0};
};

// True once no watcher thread is alive; gives up after a generous bound so nothing hangs.
inline bool wait_for_watchers(std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (live_watcher_threads() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ql::test

#pragma once
// A meeting point for N threads that gives up after a deadline, so a test whose threads never meet
// fails instead of hanging. Share it through a shared_ptr when threads may outlive the test body.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ql::test {

class Rendezvous {
 public:
  explicit Rendezvous(std::size_t count) : left_(count) {}

  // Arrives and waits for the others; false when they did not all arrive within `limit`.
  bool arrive_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (left_ > 0 && --left_ == 0) changed_.notify_all();
    return changed_.wait_for(lock, limit, [&] { return left_ == 0; });
  }
  // Arrives without waiting.
  void arrive() {
    std::lock_guard lock(mutex_);
    if (left_ > 0 && --left_ == 0) changed_.notify_all();
  }
  // Waits without arriving.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t left_;
};

}  // namespace ql::test

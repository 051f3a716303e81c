#include "shell/work_queue.hpp"

#include <utility>

#include "shell/event_loop.hpp"

namespace ql::shell {

bool WorkQueue::push(std::function<void()> work, bool first) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (first) {
      work_.push_front(std::move(work));
    } else {
      work_.push_back(std::move(work));
    }
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  changed_.notify_one();
  return wake;
}

bool WorkQueue::wake_used() {
  std::lock_guard lock(mutex_);
  if (work_.empty() || stopped_) wake_pending_ = false;
  return wake_pending_;
}

bool WorkQueue::run_front() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    if (work_.empty() || stopped_) return false;
    work = std::move(work_.front());
    work_.pop_front();
  }
  run_posted_work(work);
  return true;
}

std::size_t WorkQueue::run_queued() {
  std::size_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    queued = work_.size();
  }
  // The pieces queued since stay behind the ones counted: a push at the front comes only from the
  // host's set-up, before anything runs.
  std::size_t ran = 0;
  while (ran < queued && run_front()) ++ran;
  return ran;
}

bool WorkQueue::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || !work_.empty(); });
  return !stopped_;
}

void WorkQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool WorkQueue::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace ql::shell

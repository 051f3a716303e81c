#pragma once
// The posted work of a loop that keeps its own queue (the headless host's, GLib's), with the loop's stop.
// Thread-safe; first in, first out. Once stopped it runs nothing more.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace ql::shell {

class WorkQueue {
 public:
  // Queues `work` at the back (at the front: `first`). True when the queue's thread has no wake-up
  // pending and needs one; the wake-up is then pending until wake_used() says none is left to do.
  bool push(std::function<void()> work, bool first = false);
  // A wake-up ran: false (and none pending any more) when the queue is empty or stopped.
  bool wake_used();

  // Runs the front piece through run_posted_work; false when there was none or the queue is stopped.
  bool run_front();
  // Runs the pieces queued at the call, not those they queue meanwhile; how many ran.
  std::size_t run_queued();
  // Blocks until work is queued or the queue stops; false once it has stopped.
  bool wait();

  // From any thread: nothing queued runs any more, and wait() returns.
  void stop();
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
  bool stopped_ = false;
  bool wake_pending_ = false;
};

}  // namespace ql::shell

#pragma once
// The headless host's event loop: a queue that run() turns on its caller's thread, or that a test
// drains with pump().
#include "shell/event_loop.hpp"
#include "shell/work_queue.hpp"

namespace ql::shell {

class QueueEventLoop final : public EventLoop {
 public:
  void post(std::function<void()> work) override { queue_.push(std::move(work)); }
  void run() override {
    while (queue_.wait()) queue_.run_front();
  }
  void stop() override { queue_.stop(); }
  std::size_t pump() override { return queue_.run_queued(); }

 private:
  WorkQueue queue_;
};

}  // namespace ql::shell

#pragma once
// An Asio io_context as the shell's event loop, for the test bridge: its server and every reply and
// event delivery run on the thread that turns it.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "shell/event_loop.hpp"

namespace ql::bridge {

class AsioEventLoop final : public shell::EventLoop {
 public:
  AsioEventLoop() = default;
  AsioEventLoop(const AsioEventLoop&) = delete;
  AsioEventLoop& operator=(const AsioEventLoop&) = delete;

  void post(std::function<void()> work) override;

  // Turns the loop on the calling thread until stop(); answers at once when stopped before.
  void run();
  // From any thread: run() returns once the work in hand is done, and the rest is never run.
  void stop();

  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_{1};
  // run() waits for work instead of returning while nothing is posted.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_{context_.get_executor()};
};

}  // namespace ql::bridge

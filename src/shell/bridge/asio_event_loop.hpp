#pragma once
// An Asio io_context as the shell's event loop, for the test bridge: its server and every reply and
// event delivery run on the thread that turns it.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>

#include "shell/event_loop.hpp"

namespace ql::shell {

class AsioEventLoop final : public EventLoop {
 public:
  AsioEventLoop() = default;
  AsioEventLoop(const AsioEventLoop&) = delete;
  AsioEventLoop& operator=(const AsioEventLoop&) = delete;

  void post(std::function<void()> work) override;
  void run() override;
  void stop() override;
  // The server's own handlers that are ready run too, uncounted.
  std::size_t pump() override;

  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_{1};
  // run() waits for work instead of returning while nothing is posted.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_{context_.get_executor()};
  std::atomic<bool> stopped_ = false;
  std::atomic<std::size_t> posted_ = 0;
  std::atomic<std::size_t> ran_ = 0;
};

}  // namespace ql::shell

#include "shell/bridge/asio_event_loop.hpp"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>

namespace ql::bridge {

void AsioEventLoop::post(std::function<void()> work) {
  boost::asio::post(context_, [work = std::move(work)] { shell::run_posted_work(work); });
}

void AsioEventLoop::run() {
  for (;;) {
    try {
      context_.run();
      return;
    } catch (const std::exception& error) {
      // A handler of the server's own threw; the loop goes on with the next one.
      std::fprintf(stderr, "[bridge] event-loop handler failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "[bridge] event-loop handler failed\n");
    }
  }
}

void AsioEventLoop::stop() { context_.stop(); }

}  // namespace ql::bridge

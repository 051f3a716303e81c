#include "shell/bridge/asio_event_loop.hpp"

#include <boost/asio/post.hpp>

namespace ql::shell {

void AsioEventLoop::post(std::function<void()> work) {
  ++posted_;
  boost::asio::post(context_, [this, work = std::move(work)] {
    // Asio on Windows (its completion port) may still hand out work queued before the stop.
    if (stopped_) return;
    run_posted_work(work);
    ++ran_;
  });
}

// A handler of the server's own that throws ends only its turn of the loop, logged as posted work is.
void AsioEventLoop::run() {
  if (stopped_) return;
  for (bool ended = false; !ended;)
    run_posted_work([&] {
      context_.run();
      ended = true;
    });
}

void AsioEventLoop::stop() {
  stopped_ = true;
  context_.stop();
}

std::size_t AsioEventLoop::pump() {
  if (stopped_) return 0;
  const std::size_t start = ran_;
  const std::size_t queued = posted_ - start;
  for (bool more = true; more && ran_ - start < queued;) run_posted_work([&] { more = context_.poll_one() != 0; });
  return ran_ - start;
}

}  // namespace ql::shell

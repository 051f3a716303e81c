// The thread primitives the channels' stops rest on wake their waiter every time, in this build's C++
// library: a lost wake-up hangs a thread forever, and only now and then. Each case runs its threads
// detached on state they share, so that a thread left asleep fails the case instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <thread>

namespace ql {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds or `limit` passes.
template <class Done>
bool within(std::chrono::seconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ThreadWakeups, EverySemaphoreReleaseWakesItsWaiter) {
  constexpr long kRounds = 200'000;
  struct Shared {
    std::binary_semaphore ping{0};
    std::binary_semaphore pong{0};
    std::atomic<long> done{0};
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared] {
    for (long i = 0; i < kRounds; ++i) {
      shared->ping.acquire();
      shared->pong.release();
    }
  }).detach();
  std::thread([shared] {
    for (long i = 0; i < kRounds; ++i) {
      shared->ping.release();
      shared->pong.acquire();
      shared->done = i + 1;
    }
  }).detach();
  EXPECT_TRUE(within(120s, [&] { return shared->done == kRounds; }))
      << "waited 120 s for " << kRounds << " hand-offs between two threads; " << shared->done
      << " were made, and a thread still sleeps on a semaphore that was released";
}

// request_stop runs the callback on one thread while the callback's owner destroys it on another: the
// destructor waits for the callback to finish, and must be woken when it does.
TEST(ThreadWakeups, AStopCallbackDestroyedWhileItRunsReturns) {
  constexpr long kRounds = 2'000;
  struct Shared {
    std::optional<std::stop_source> source[2];
    std::atomic<long> round{0};
    std::atomic<long> registered{0};
    std::atomic<long> destroyed{0};
    std::atomic<bool> running{false};
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared] {
    for (long i = 1; i <= kRounds; ++i) {
      while (shared->round != i) std::this_thread::yield();
      {
        std::stop_callback callback(shared->source[i % 2]->get_token(), [shared] {
          shared->running = true;
          for (int k = 0; k < 20; ++k) std::this_thread::yield();
        });
        shared->registered = i;
        while (!shared->running) std::this_thread::yield();
      }
      shared->running = false;
      shared->destroyed = i;
    }
  }).detach();
  std::thread([shared] {
    for (long i = 1; i <= kRounds; ++i) {
      shared->source[i % 2].emplace();
      shared->round = i;
      while (shared->registered != i) std::this_thread::yield();
      shared->source[i % 2]->request_stop();
      while (shared->destroyed != i) std::this_thread::yield();
    }
  }).detach();
  EXPECT_TRUE(within(120s, [&] { return shared->destroyed == kRounds; }))
      << "waited 120 s for " << kRounds << " stop callbacks destroyed while running; " << shared->destroyed
      << " returned, and one still waits for a callback that has finished";
}

}  // namespace
}  // namespace ql

#include "platform/thread_count.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/rendezvous.hpp"

namespace ql::platform {
namespace {

TEST(ThreadCount, CountsTheThreadsThisProcessStartsAndEnds) {
  const std::size_t before = thread_count();
  ASSERT_GE(before, 1u) << "the calling thread counts";
  constexpr std::size_t kThreads = 12;
  test::Rendezvous started(kThreads + 1);
  test::Rendezvous release(1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      started.arrive_and_wait();
      release.wait();
    });
  }
  ASSERT_TRUE(started.arrive_and_wait());
  // Other threads of the process (a pool's idle workers) may come and go meanwhile: at least these.
  EXPECT_GE(thread_count(), before + kThreads);
  release.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  EXPECT_LT(thread_count(), before + kThreads);
}

}  // namespace
}  // namespace ql::platform

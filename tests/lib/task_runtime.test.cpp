#include "lib/task_runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/rendezvous.hpp"

namespace ql {
namespace {

using namespace std::chrono_literals;

// Generous: only proves that nothing waits behind blocked work.
constexpr auto kNoHang = 20s;

TEST(TaskRuntime, ManyBlockedTasksAllRunAtOnce) {
  auto runtime = make_task_runtime();
  constexpr int kTasks = 40;
  // The tasks only meet when all of them run at once; a pool that queued one behind another fails.
  auto all_running = std::make_shared<test::Rendezvous>(kTasks);
  auto met = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<test::Rendezvous>(kTasks + 1);
  for (int i = 0; i < kTasks; ++i) {
    runtime->spawn([=] {
      if (all_running->arrive_and_wait()) ++*met;
      finished->arrive_and_wait();
    });
  }
  ASSERT_TRUE(finished->arrive_and_wait(kNoHang));
  EXPECT_EQ(*met, kTasks);
}

TEST(TaskRuntime, BlockingPoolIsNotHeldBackByBusyTasks) {
  auto runtime = make_task_runtime();
  auto release = std::make_shared<test::Rendezvous>(1);
  auto tasks_started = std::make_shared<test::Rendezvous>(17);
  for (int i = 0; i < 16; ++i) {
    runtime->spawn([=] {
      tasks_started->arrive_and_wait();
      release->wait();
    });
  }
  ASSERT_TRUE(tasks_started->arrive_and_wait(kNoHang));
  auto result = runtime->blocking([] { return 42; });
  ASSERT_EQ(result.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(result.get(), 42);
  // And a task spawned now still starts although every earlier task is blocked.
  auto ran = std::make_shared<std::promise<void>>();
  runtime->spawn([ran] { ran->set_value(); });
  EXPECT_EQ(ran->get_future().wait_for(kNoHang), std::future_status::ready);
  release->arrive_and_wait();
}

TEST(TaskRuntime, BlockingWorkRunsSideBySide) {
  auto runtime = make_task_runtime();
  auto both = std::make_shared<test::Rendezvous>(2);
  auto a = runtime->blocking([both] { return both->arrive_and_wait(); });
  auto b = runtime->blocking([both] { return both->arrive_and_wait(); });
  ASSERT_EQ(a.wait_for(kNoHang), std::future_status::ready);
  ASSERT_EQ(b.wait_for(kNoHang), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

// Many short jobs at once get a bounded number of threads, queueing the rest, and still all finish
// while long jobs (an extraction, a move) hold their own lane the whole time.
TEST(TaskRuntime, ShortBlockingWorkIsBoundedAndNotHeldBackByLongWork) {
  auto runtime = make_task_runtime();
  constexpr int kLong = 12;  // more than the long lane's threads: the rest queue behind them
  auto release = std::make_shared<test::Rendezvous>(1);
  auto long_started = std::make_shared<std::atomic<int>>(0);
  std::vector<std::future<void>> long_jobs;
  for (int i = 0; i < kLong; ++i) {
    long_jobs.push_back(runtime->blocking(
        [=] {
          ++*long_started;
          release->wait(std::chrono::seconds(60));
        },
        TaskRuntime::Lane::Long));
  }

  constexpr int kShort = 300;
  // How many short jobs run at once: the bound is on threads at work, not on the threads ever made (a
  // lane may retire an idle thread and start another later).
  struct Seen {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
  };
  auto seen = std::make_shared<Seen>();
  std::vector<std::future<int>> short_jobs;
  for (int i = 0; i < kShort; ++i) {
    short_jobs.push_back(runtime->blocking([seen, i] {
      const int now = ++seen->running;
      int peak = seen->peak.load();
      while (now > peak && !seen->peak.compare_exchange_weak(peak, now)) {
      }
      std::this_thread::sleep_for(2ms);  // long enough that a pool without a bound starts many threads
      --seen->running;
      return i;
    }));
  }
  for (int i = 0; i < kShort; ++i) {
    ASSERT_EQ(short_jobs[i].wait_for(kNoHang), std::future_status::ready) << i;
    EXPECT_EQ(short_jobs[i].get(), i);
  }
  EXPECT_LE(seen->peak.load(), static_cast<int>(kShortBlockingThreads));
  EXPECT_LE(long_started->load(), static_cast<int>(kLongBlockingThreads)) << "long jobs beyond the lane queue";

  release->arrive_and_wait();
  for (auto& job : long_jobs) EXPECT_EQ(job.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(long_started->load(), kLong);
}

TEST(TaskRuntime, EscapingExceptionsAreContained) {
  auto runtime = make_task_runtime();
  runtime->spawn([] { throw std::runtime_error("task body failed"); });
  runtime->spawn([] { throw 7; });
  runtime->spawn_blocking([] { throw std::runtime_error("blocking body failed"); });
  auto carried = runtime->blocking([]() -> int { throw std::runtime_error("carried"); });
  ASSERT_EQ(carried.wait_for(kNoHang), std::future_status::ready);
  EXPECT_THROW(carried.get(), std::runtime_error);
  // The pools still work after the failures.
  std::promise<void> ran;
  runtime->spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kNoHang), std::future_status::ready);
}

TEST(TaskRuntime, QueuedWorkStillRunsAfterTheRuntimeIsDropped) {
  std::promise<void> ran;
  {
    auto runtime = make_task_runtime();
    runtime->spawn([&] {
      std::this_thread::sleep_for(10ms);
      ran.set_value();
    });
  }
  EXPECT_EQ(ran.get_future().wait_for(kNoHang), std::future_status::ready);
}

}  // namespace
}  // namespace ql

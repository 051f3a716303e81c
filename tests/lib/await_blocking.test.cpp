/*
 * Tests await_blocking and start_blocking over a TaskRuntime. A recording runtime checks which
 * lane each call uses and that results and the work's own errors pass through unchanged. It also
 * checks that a throw, or work the runtime never runs, turns into an Io error with a text. A real
 * runtime then shows that start_blocking returns at once and that its continuation runs on the
 * worker thread.
 */
#include "lib/await_blocking.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rendezvous.hpp"

namespace ql {
namespace {

using Lane = TaskRuntime::Lane;

// Runs blocking work at once on the calling thread, noting the lane; drops it when told to.
class LaneRecorder final : public TaskRuntime {
 public:
  void spawn(std::function<void()> task) override { task(); }
  // Both lanes record the lane and then run the work inline on the caller's thread. With drop set,
  // the work is destroyed without running, which await_blocking must notice and report.
  void spawn_blocking(std::function<void()> work) override { run(Lane::Short, std::move(work)); }
  void spawn_long(std::function<void()> work) override { run(Lane::Long, std::move(work)); }

  std::vector<Lane> lanes;
  bool drop = false;

 private:
  void run(Lane lane, std::function<void()> work) {
    lanes.push_back(lane);
    if (!drop) work();
  }
};

TEST(AwaitBlocking, AnswersWhatTheWorkGivesOnTheLaneAskedFor) {
  LaneRecorder runtime;
  // A plain returned value becomes a success, and with no lane given the Short lane is used.
  EXPECT_EQ(await_blocking(runtime, [] { return 7; }), 7);
  EXPECT_EQ(await_blocking(
                runtime, [] { return Result<int>(8); }, Lane::Long),
            8);
  const auto own_error =
      await_blocking(runtime, [] { return Result<int>(std::unexpected(app_error(ErrorKind::Busy, "b"))); });
  ASSERT_FALSE(own_error);
  EXPECT_EQ(own_error.error().kind, ErrorKind::Busy) << "the work's own failure passes unchanged";
  int ran = 0;
  // Work that returns nothing answers a success with no value.
  EXPECT_TRUE(await_blocking(
      runtime, [&] { ++ran; }, Lane::Long));
  EXPECT_EQ(ran, 1);
  // Four calls in order: the default lane, the explicit Long lane, the default lane again for the
  // failing work, then Long.
  EXPECT_EQ(runtime.lanes, (std::vector<Lane>{Lane::Short, Lane::Long, Lane::Short, Lane::Long}));
}

// A task that throws, or that the pool never runs, is an io error with a text.
TEST(AwaitBlocking, AFailedTaskIsAnIoError) {
  struct Case {
    const char* name;
    std::function<int()> work;
    bool dropped;
    std::string message;
  };
  const Case cases[] = {
      {"a standard exception", []() -> int { throw std::runtime_error("disk gone"); }, false, "disk gone"},
      {"anything else thrown", []() -> int { throw 5; }, false, "the task failed"},
      {"never run", [] { return 1; }, true, "the work ended without an answer"},
  };
  for (const auto& c : cases) {
    LaneRecorder runtime;
    runtime.drop = c.dropped;
    const auto answer = await_blocking(runtime, c.work);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().kind, ErrorKind::Io) << c.name;
    EXPECT_EQ(answer.error().message, c.message) << c.name;
  }
}

// start_blocking hands back at once; its continuation runs on the pool's thread when the work is done.
TEST(AwaitBlocking, StartingReturnsBeforeTheWorkRunsAndSettlesOnThePoolsThread) {
  auto runtime = make_task_runtime();
  // The worker blocks on release until the test arrives, so then() is attached while the work is
  // still held and cannot have finished.
  auto release = std::make_shared<test::Rendezvous>(1);
  auto later = start_blocking(*runtime, [release] {
    EXPECT_TRUE(release->wait(std::chrono::seconds(20)));
    return std::this_thread::get_id();
  });
  const auto caller = std::this_thread::get_id();
  auto settled_on = std::make_shared<std::promise<std::pair<std::thread::id, std::thread::id>>>();
  std::move(later).then([settled_on](Result<std::thread::id> worker) {
    settled_on->set_value({worker.value_or(std::thread::id()), std::this_thread::get_id()});
  });
  release->arrive_and_wait();
  auto future = settled_on->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto [worker, continued_on] = future.get();
  // The work ran off the caller's thread, and the continuation ran on that same worker thread
  // rather than on the caller's.
  EXPECT_NE(worker, caller);
  EXPECT_EQ(continued_on, worker);
}

}  // namespace
}  // namespace ql

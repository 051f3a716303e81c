#pragma once
// What every event loop promises its host (shell/event_loop.hpp), as one table of cases that each
// loop's suite runs against a loop of its own:
//   class XLoop : public ::testing::TestWithParam<LoopCase> {};
//   TEST_P(XLoop, KeepsTheContract) { X loop; GetParam().check(loop); }
//   INSTANTIATE_TEST_SUITE_P(Contract, XLoop, ::testing::ValuesIn(kLoopContract), test::case_name);
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/event_loop.hpp"
#include "tests/support/case_name.hpp"

namespace ql::shell::contract {

// A generous bound that only proves nothing hangs.
inline constexpr auto kHang = std::chrono::seconds(20);

// What the work of a case did, from whichever thread it ran on.
class Trace {
 public:
  void add(int step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(step);
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<int> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> steps_;
  std::vector<std::thread::id> threads_;
};

// Runs the loop on a thread of its own; its id, once run() has returned. A loop still running after
// kHang is a failure, and is stopped so that the case ends.
inline std::thread::id run_bounded(EventLoop& loop) {
  std::promise<std::thread::id> ran;
  auto returned = ran.get_future();
  std::thread runner([&] {
    loop.run();
    ran.set_value(std::this_thread::get_id());
  });
  if (returned.wait_for(kHang) != std::future_status::ready) {
    ADD_FAILURE() << "run() did not return";
    loop.stop();
  }
  runner.join();
  return returned.get();
}

inline void order_kept(EventLoop& loop) {
  Trace trace;
  for (int step = 1; step <= 5; ++step) loop.post([&trace, step] { trace.add(step); });
  loop.post([&loop] { loop.stop(); });
  run_bounded(loop);
  EXPECT_EQ(trace.steps(), (std::vector<int>{1, 2, 3, 4, 5}));
}

// Work posted before the loop runs waits for it and runs on its thread, never on the poster's.
inline void posted_before_run(EventLoop& loop) {
  Trace trace;
  loop.post([&trace] { trace.add(1); });
  loop.post([&loop] { loop.stop(); });
  EXPECT_TRUE(trace.steps().empty()) << "the work ran on the poster's stack";
  const auto runner = run_bounded(loop);
  EXPECT_EQ(trace.steps(), std::vector<int>{1});
  EXPECT_EQ(trace.threads(), std::vector<std::thread::id>{runner});
}

// Posts and the stop come from another thread while the loop runs.
inline void posted_and_stopped_from_another_thread(EventLoop& loop) {
  Trace trace;
  std::promise<void> first_ran;
  auto ran = first_ran.get_future();
  std::thread runner([&] { loop.run(); });
  loop.post([&] {
    trace.add(1);
    first_ran.set_value();
  });
  EXPECT_EQ(ran.wait_for(kHang), std::future_status::ready) << "the work never ran";
  loop.stop();
  runner.join();
  EXPECT_EQ(trace.steps(), std::vector<int>{1});
}

// The work that stops the loop is the last that runs, also later.
inline void stopped_from_posted_work(EventLoop& loop) {
  Trace trace;
  loop.post([&] {
    trace.add(1);
    loop.stop();
  });
  loop.post([&trace] { trace.add(2); });
  run_bounded(loop);
  EXPECT_EQ(trace.steps(), std::vector<int>{1});
  EXPECT_EQ(loop.pump(), 0u);
  run_bounded(loop);
  EXPECT_EQ(trace.steps(), std::vector<int>{1});
}

inline void stopped_before_run(EventLoop& loop) {
  Trace trace;
  loop.stop();
  loop.post([&trace] { trace.add(1); });
  run_bounded(loop);
  EXPECT_EQ(loop.pump(), 0u);
  EXPECT_TRUE(trace.steps().empty());
}

// pump runs what was posted before it, in order and on its caller; what that work posts waits.
inline void pump_counts_what_it_ran(EventLoop& loop) {
  Trace trace;
  EXPECT_EQ(loop.pump(), 0u);
  loop.post([&trace] { trace.add(1); });
  loop.post([&] {
    trace.add(2);
    loop.post([&trace] { trace.add(3); });
  });
  EXPECT_EQ(loop.pump(), 2u);
  EXPECT_EQ(trace.steps(), (std::vector<int>{1, 2}));
  EXPECT_EQ(loop.pump(), 1u);
  EXPECT_EQ(trace.steps(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(trace.threads(), std::vector<std::thread::id>(3, std::this_thread::get_id()));
  EXPECT_EQ(loop.pump(), 0u);
}

// What escapes a piece of work is logged; the loop goes on with the next one, turning or pumped.
inline void escaping_exceptions_leave_it_running(EventLoop& loop) {
  Trace trace;
  loop.post([] { throw std::runtime_error("thrown by posted work"); });
  loop.post([&trace] { trace.add(1); });
  EXPECT_EQ(loop.pump(), 2u);
  loop.post([] { throw 7; });
  loop.post([&] {
    trace.add(2);
    loop.stop();
  });
  run_bounded(loop);
  EXPECT_EQ(trace.steps(), (std::vector<int>{1, 2}));
}

struct LoopCase {
  const char* name;
  void (*check)(EventLoop& loop);
};

inline const LoopCase kLoopContract[] = {
    {"order_kept", &order_kept},
    {"posted_before_run", &posted_before_run},
    {"posted_and_stopped_from_another_thread", &posted_and_stopped_from_another_thread},
    {"stopped_from_posted_work", &stopped_from_posted_work},
    {"stopped_before_run", &stopped_before_run},
    {"pump_counts_what_it_ran", &pump_counts_what_it_ran},
    {"escaping_exceptions_leave_it_running", &escaping_exceptions_leave_it_running},
};

}  // namespace ql::shell::contract

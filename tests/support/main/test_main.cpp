// The suites' main: gtest's, with a bound on each case. A case still running when its bound passes
// ends the program with the case's name, so a hang fails that run with a reason instead of running
// into the test runner's time-out; in the Windows build every source file runs on its own, so the
// other files keep their verdicts. The bound is QL_TEST_CASE_SECONDS (the suite's declaration sets it).
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "lib/env.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDefaultBound{240};

std::chrono::seconds case_bound() {
  const auto text = ql::process_env().get("QL_TEST_CASE_SECONDS");
  int seconds = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), seconds).ec != std::errc() || seconds <= 0)
    return kDefaultBound;
  return std::chrono::seconds(seconds);
}

class CaseBound final : public ::testing::EmptyTestEventListener {
 public:
  explicit CaseBound(std::chrono::seconds bound) : bound_(bound), watcher_([this] { watch(); }) {}
  ~CaseBound() override {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }
  CaseBound(const CaseBound&) = delete;
  CaseBound& operator=(const CaseBound&) = delete;

  void OnTestStart(const ::testing::TestInfo& info) override {
    {
      std::lock_guard lock(mutex_);
      running_ = std::string(info.test_suite_name()) + "." + info.name();
      until_ = Clock::now() + bound_;
    }
    changed_.notify_all();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    {
      std::lock_guard lock(mutex_);
      running_.clear();
    }
    changed_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (running_.empty()) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, until_) == std::cv_status::timeout && !running_.empty() &&
                 Clock::now() >= until_) {
        const std::string line = "[  BOUND   ] " + running_ + " still runs after " + std::to_string(bound_.count()) +
                                 " s: a wait in it has no end; the program stops here\n";
        std::fputs(line.c_str(), stdout);
        std::fputs(line.c_str(), stderr);
        std::fflush(nullptr);
        std::_Exit(1);
      }
    }
  }

  const std::chrono::seconds bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string running_;
  Clock::time_point until_{};
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest owns the listeners it is given; this one must end with main, before gtest's own teardown.
  CaseBound bound(case_bound());
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  listeners.Append(&bound);
  const int status = RUN_ALL_TESTS();
  listeners.Release(&bound);
  return status;
}

#include "lib/task_runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace ql {
namespace {

// A pool that starts a thread whenever no idle worker is free to take a new job, up to `max_threads`;
// beyond that, jobs wait in order for the next free worker. One thread starts at a time: a thread that
// takes a job while more wait than idle workers can take starts the next, so jobs that block still get
// a thread each, while a burst of short jobs is drained by the few threads started during it instead
// of starting one thread per job. Idle workers linger for a while and then end; at most `max_idle`
// stay. Workers share the pool's state, so the pool may be dropped while jobs still run.
class GrowingPool {
 public:
  GrowingPool(std::string_view tag, std::size_t max_threads, std::size_t max_idle, std::chrono::milliseconds linger)
      : state_(std::make_shared<State>(std::string(tag), max_threads, max_idle, linger)) {}

  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  ~GrowingPool() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;  // queued jobs still run; idle workers end at once
    }
    state_->wake.notify_all();
  }

  void submit(std::function<void()> job) {
    std::function<void()> orphan;
    {
      std::unique_lock lock(state_->mutex);
      state_->queue.push_back(std::move(job));
      // Waiting workers are counted until they take the lock again, so a burst of jobs never counts
      // one idle worker twice.
      if (needs_worker(*state_) && !start_worker(state_)) {
        if (state_->threads == 0) {
          // Nobody will ever run it: drop it outside the lock (a request it owns then rejects).
          orphan = std::move(state_->queue.back());
          state_->queue.pop_back();
        }
      }
    }
    state_->wake.notify_one();
    if (orphan) {
      log_line(state_->tag, "could not start a worker thread; job dropped");
      orphan = nullptr;
    }
  }

 private:
  struct State {
    State(std::string t, std::size_t most, std::size_t idle, std::chrono::milliseconds l)
        : tag(std::move(t)), max_threads(most), max_idle(idle), linger(l) {}
    std::string tag;
    std::size_t max_threads;
    std::size_t max_idle;
    std::chrono::milliseconds linger;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t starting = 0;  // started, not yet at the queue
    std::size_t waiting = 0;
    bool stopping = false;
  };

  static void log_line(const std::string& tag, const std::string& text) {
    std::string line = "[" + tag + "] " + text + "\n";
    std::fputs(line.c_str(), stderr);
  }

  // Called with the lock held: more jobs queued than idle workers to take them, and no thread on its way.
  static bool needs_worker(const State& state) {
    return state.queue.size() > state.waiting && state.starting == 0 && state.threads < state.max_threads;
  }

  // Called with the lock held.
  static bool start_worker(const std::shared_ptr<State>& state) {
    try {
      std::thread(&GrowingPool::work, state).detach();
      ++state->threads;
      ++state->starting;
      return true;
    } catch (const std::system_error& error) {
      log_line(state->tag, std::string("could not start a worker thread: ") + error.what());
      return false;
    }
  }

  static void work(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    --state->starting;
    for (;;) {
      if (state->queue.empty()) {
        if (state->stopping || state->waiting >= state->max_idle) break;
        ++state->waiting;
        const bool has_job =
            state->wake.wait_for(lock, state->linger, [&] { return !state->queue.empty() || state->stopping; });
        --state->waiting;
        if (!has_job || state->queue.empty()) break;  // lingered long enough, or the pool stops
      }
      auto job = std::move(state->queue.front());
      state->queue.pop_front();
      // This job may block: the ones behind it get the next thread (a failure to start one leaves them
      // to the threads there are).
      if (needs_worker(*state)) start_worker(state);
      lock.unlock();
      run_guarded(*state, job);
      job = nullptr;  // release what the job holds before waiting for the next one
      lock.lock();
    }
    --state->threads;
  }

  static void run_guarded(const State& state, std::function<void()>& job) {
    try {
      job();
    } catch (const std::exception& error) {
      log_line(state.tag, std::string("task failed: ") + error.what());
    } catch (...) {
      log_line(state.tag, "task failed with an unknown exception");
    }
  }

  std::shared_ptr<State> state_;
};

// Command tasks are not bounded: their bodies wait for HTTP answers and blocking work, and some wait
// for another task (the connectivity probe's second request), so a bound could make them wait on each
// other. The blocking work they wait for is; and the commands that do nothing but wait for it answer
// from its completion (start_blocking), so a burst of them holds no task thread while it waits.
class PooledRuntime final : public TaskRuntime {
 public:
  PooledRuntime()
      : tasks_("task", SIZE_MAX, 8, std::chrono::seconds(30)),
        blocking_("blocking", kShortBlockingThreads, 4, std::chrono::seconds(10)),
        long_("blocking long", kLongBlockingThreads, 1, std::chrono::seconds(10)) {}

  void spawn(std::function<void()> task) override { tasks_.submit(std::move(task)); }
  void spawn_blocking(std::function<void()> work) override { blocking_.submit(std::move(work)); }
  void spawn_long(std::function<void()> work) override { long_.submit(std::move(work)); }

 private:
  GrowingPool tasks_;
  GrowingPool blocking_;
  GrowingPool long_;
};

}  // namespace

std::unique_ptr<TaskRuntime> make_task_runtime() { return std::make_unique<PooledRuntime>(); }

}  // namespace ql

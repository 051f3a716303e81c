#pragma once
// The async run time: a pool for command tasks (whose bodies may block on HTTP or files) and a separate
// pool for the blocking work the launcher names (process scans, removal, extraction, copies). Neither
// pool may be starved by long work: a download or a move never holds back another command.
//
// The blocking pool has a bounded number of threads in two lanes, each queueing what finds no free
// worker: short work (scans, kills, enumerations, look-ups) and long work (extraction, a move, a folder
// removal), so that a long job only ever waits behind other long jobs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace ql {

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // Starts one task; nothing waits for it. An exception escaping `task` is caught and logged.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs short `work` on the blocking pool.
  virtual void spawn_blocking(std::function<void()> work) = 0;
  // Runs long `work` (minutes: an extraction, a move, a removal) on the blocking pool's long lane.
  virtual void spawn_long(std::function<void()> work) { spawn_blocking(std::move(work)); }

  enum class Lane : std::uint8_t { Short, Long };

  // Runs `work` on the blocking pool's `lane`.
  void spawn_on(Lane lane, std::function<void()> work) {
    if (lane == Lane::Long) {
      spawn_long(std::move(work));
    } else {
      spawn_blocking(std::move(work));
    }
  }

  // Runs `work` on the blocking pool and hands back its result. An exception escaping `work` is
  // carried by the future. Commands use start_blocking / await_blocking (lib/await_blocking.hpp), which
  // give a Result instead.
  template <class F>
  auto blocking(F work, Lane lane = Lane::Short) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    spawn_on(lane, [task] { (*task)(); });
    return future;
  }
};

// Threads of the blocking pool's lanes at most.
inline constexpr std::size_t kShortBlockingThreads = 16;
inline constexpr std::size_t kLongBlockingThreads = 8;

// A run time whose task pool grows on demand, so that any number of long tasks run side by side, and
// whose blocking pool is bounded as above.
std::unique_ptr<TaskRuntime> make_task_runtime();

}  // namespace ql

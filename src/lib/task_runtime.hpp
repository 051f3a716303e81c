#pragma once
// The async run time: a pool for command tasks (whose bodies may block on HTTP or files) and a separate
// pool for the blocking work the launcher names (process scans, removal, extraction, copies). Neither
// pool may be starved by long work: a download or a move never holds back another command.
#include <cstddef>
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
  // Runs `work` on the blocking pool.
  virtual void spawn_blocking(std::function<void()> work) = 0;

  // Runs `work` on the blocking pool and hands back its result. An exception escaping `work` is
  // carried by the future (the caller turns it into app_error_from_task).
  template <class F>
  auto blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future;
  }
};

// A run time whose pools grow on demand, so that any number of long tasks run side by side.
std::unique_ptr<TaskRuntime> make_task_runtime();

}  // namespace ql

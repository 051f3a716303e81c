#pragma once
// Work handed to the run time's blocking pool, seen as a Result: what the work answers (its own Result
// as it is, any other value as a success), or an io error carrying the text of an exception that
// escaped it or of a task that never ran (app_error_from_task).
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "lib/app_error.hpp"
#include "lib/later.hpp"
#include "lib/task_runtime.hpp"

namespace ql {

namespace blocking_detail {

template <class R>
struct Flat {
  using type = R;
};
template <class T>
struct Flat<Result<T>> {
  using type = T;
};

}  // namespace blocking_detail

// The value type of the Result that work F gives on the blocking pool.
template <class F>
using BlockingValue = typename blocking_detail::Flat<std::invoke_result_t<F&>>::type;

// Starts `work` on `lane` and returns at once; the Later settles on the pool's thread, so a caller that
// continues from it holds no thread while the work waits for a worker or runs.
template <class F>
Later<BlockingValue<F>> start_blocking(TaskRuntime& runtime, F work,
                                       TaskRuntime::Lane lane = TaskRuntime::Lane::Short) {
  using T = BlockingValue<F>;
  auto [later, settle] = Later<T>::make();
  struct Job {
    F work;
    Settle<T> settle;
    void operator()() {
      Result<T> outcome = run();
      settle(std::move(outcome));
    }
    Result<T> run() {
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          work();
          return {};
        } else {
          return work();
        }
      } catch (const std::exception& error) {
        return std::unexpected(app_error_from_task(error.what()));
      } catch (...) {
        return std::unexpected(app_error_from_task("the task failed"));
      }
    }
  };
  // Shared: the pool's job must be copyable. A job the pool drops unrun settles with an io error.
  auto job = std::make_shared<Job>(Job{std::move(work), std::move(settle)});
  runtime.spawn_on(lane, [job] { (*job)(); });
  return std::move(later);
}

// Runs `work` on `lane` and waits for it, holding the calling thread.
template <class F>
Result<BlockingValue<F>> await_blocking(TaskRuntime& runtime, F work,
                                        TaskRuntime::Lane lane = TaskRuntime::Lane::Short) {
  return start_blocking(runtime, std::move(work), lane).wait();
}

}  // namespace ql

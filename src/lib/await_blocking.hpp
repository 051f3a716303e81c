#pragma once
// Runs work on the run time's blocking pool and waits for it; a task that ends with an exception is an
// io error carrying its text (app_error_from_task).
#include <exception>
#include <type_traits>

#include "lib/app_error.hpp"
#include "lib/task_runtime.hpp"

namespace ql {

template <class F>
auto await_blocking(TaskRuntime& runtime, F work) -> Result<std::invoke_result_t<F>> {
  try {
    auto future = runtime.blocking(std::move(work));
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::exception& error) {
    return std::unexpected(app_error_from_task(error.what()));
  } catch (...) {
    return std::unexpected(app_error_from_task("the task failed"));
  }
}

}  // namespace ql

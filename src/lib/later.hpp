#pragma once
// A result that arrives later, on whichever thread produces it. An async command's body may hand one
// back instead of waiting, so no thread is held while, say, a network request is in flight; the
// dispatcher answers the request when it settles.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/app_error.hpp"

namespace ql {

template <class T>
class Later;

namespace later_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<Result<T>> value;
  std::move_only_function<void(Result<T>)> next;
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

}  // namespace later_detail

// The producing side of one Later: settles it once. Dropped unsettled, it settles with an io error, so
// nobody waits on a result that will never come.
template <class T>
class Settle {
 public:
  Settle(Settle&&) noexcept = default;
  Settle& operator=(Settle&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Settle(const Settle&) = delete;
  Settle& operator=(const Settle&) = delete;
  ~Settle() { abandon(); }

  // Hands the result to the waiting continuation, which runs here, on this thread; or keeps it for the
  // continuation still to come. A second call does nothing.
  void operator()(Result<T> value) {
    auto state = std::move(state_);
    if (!state) return;
    std::unique_lock lock(state->mutex);
    if (state->next) {
      auto next = std::move(state->next);
      lock.unlock();
      next(std::move(value));
      return;
    }
    state->value.emplace(std::move(value));
    lock.unlock();
    state->settled.notify_all();
  }

 private:
  friend class Later<T>;
  explicit Settle(std::shared_ptr<later_detail::State<T>> state) : state_(std::move(state)) {}

  void abandon() {
    if (state_) (*this)(std::unexpected(app_error_from_task("the work ended without an answer")));
  }

  std::shared_ptr<later_detail::State<T>> state_;
};

template <class T>
class Later {
 public:
  using value_type = T;

  // A Later and the one Settle that settles it.
  static std::pair<Later, Settle<T>> make() {
    auto state = std::make_shared<later_detail::State<T>>();
    return {Later(state), Settle<T>(state)};
  }

  static Later ready(Result<T> value) {
    auto [later, settle] = make();
    settle(std::move(value));
    return std::move(later);
  }

  Later(Later&&) noexcept = default;
  Later& operator=(Later&&) noexcept = default;
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;

  // Runs `next` with the result: at once, here, when it is already in; else on the settling thread.
  void then(std::move_only_function<void(Result<T>)> next) && {
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (state->value) {
      Result<T> value = std::move(*state->value);
      lock.unlock();
      next(std::move(value));
      return;
    }
    state->next = std::move(next);
  }

  // A Later of f(result), where f takes Result<T> and gives Result<U>. An exception escaping f is an io
  // error carrying its text.
  template <class F>
  auto map(F f) && {
    using R = std::invoke_result_t<F&, Result<T>>;
    static_assert(later_detail::is_result<R>::value, "map's function gives a Result");
    auto [later, settle] = Later<typename R::value_type>::make();
    std::move(*this).then([f = std::move(f), settle = std::move(settle)](Result<T> value) mutable {
      try {
        settle(f(std::move(value)));
      } catch (const std::exception& error) {
        settle(std::unexpected(app_error_from_task(error.what())));
      } catch (...) {
        settle(std::unexpected(app_error_from_task("the task failed")));
      }
    });
    return std::move(later);
  }

  // Blocks the calling thread until the result is in.
  Result<T> wait() && {
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    state->settled.wait(lock, [&] { return state->value.has_value(); });
    return std::move(*state->value);
  }

 private:
  explicit Later(std::shared_ptr<later_detail::State<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<later_detail::State<T>> state_;
};

template <class T>
struct is_later : std::false_type {};
template <class T>
struct is_later<Later<T>> : std::true_type {};

}  // namespace ql

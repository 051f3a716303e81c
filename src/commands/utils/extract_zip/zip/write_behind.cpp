#include "commands/utils/extract_zip/zip/write_behind.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/try.hpp"

namespace ql::zip {
namespace {

struct Filled {
  std::size_t index;
  std::size_t length;
};

// The buffers between the two sides: each one is free, filled (waiting to be drained) or in use.
class Pipe {
 public:
  // The next free buffer; none once draining failed.
  std::optional<std::size_t> take_free() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || drain_error_; });
    if (drain_error_) return std::nullopt;
    const std::size_t index = free_.back();
    free_.pop_back();
    return index;
  }

  void give_back(std::size_t index) {
    {
      const std::lock_guard lock(mutex_);
      free_.push_back(index);
    }
    changed_.notify_all();
  }

  void push(Filled filled) {
    {
      const std::lock_guard lock(mutex_);
      filled_.push_back(filled);
    }
    changed_.notify_all();
  }

  // The next filled buffer; none once the filling is over and everything is drained.
  std::optional<Filled> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !filled_.empty() || finished_; });
    if (filled_.empty()) return std::nullopt;
    const Filled next = filled_.front();
    filled_.pop_front();
    return next;
  }

  void finish() {
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  void fail_drain(AppError error) {
    {
      const std::lock_guard lock(mutex_);
      drain_error_ = std::move(error);
    }
    changed_.notify_all();
  }

  // Read once the draining thread has ended.
  const std::optional<AppError>& drain_error() const { return drain_error_; }

  explicit Pipe(std::size_t buffers) {
    for (std::size_t i = buffers; i > 0; --i) free_.push_back(i - 1);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> free_;
  std::deque<Filled> filled_;
  bool finished_ = false;
  std::optional<AppError> drain_error_;
};

Result<void> copy_here(const FillFn& fill, const DrainFn& drain, std::span<std::byte> buffer) {
  for (;;) {
    const std::size_t n = QL_TRY(fill(buffer));
    if (n == 0) return {};
    QL_TRY(drain(buffer.first(n)));
  }
}

void drain_all(Pipe& pipe, const DrainFn& drain, const std::vector<std::unique_ptr<std::byte[]>>& pool) {
  try {
    while (const auto filled = pipe.pop()) {
      auto ok = drain(std::span<const std::byte>(pool[filled->index].get(), filled->length));
      if (!ok) {
        pipe.fail_drain(std::move(ok.error()));
        return;
      }
      pipe.give_back(filled->index);
    }
  } catch (const std::exception& e) {
    pipe.fail_drain(app_error_from_io(std::string(e.what())));
  }
}

}  // namespace

Result<void> copy_write_behind(const FillFn& fill, const DrainFn& drain, std::size_t buffer_size, std::size_t buffers) {
  buffers = std::max<std::size_t>(buffers, 2);
  std::vector<std::unique_ptr<std::byte[]>> pool;
  pool.reserve(buffers);
  for (std::size_t i = 0; i < buffers; ++i) pool.push_back(std::make_unique_for_overwrite<std::byte[]>(buffer_size));

  Pipe pipe(buffers);
  std::jthread drainer;
  try {
    drainer = std::jthread([&] { drain_all(pipe, drain, pool); });
  } catch (const std::system_error&) {
    return copy_here(fill, drain, std::span(pool[0].get(), buffer_size));
  }
  // However the filling ends (an exception included), the drainer is told and joined first.
  struct Joiner {
    Pipe& pipe;
    std::jthread& thread;
    ~Joiner() {
      pipe.finish();
      if (thread.joinable()) thread.join();
    }
  };
  std::optional<AppError> fill_error;
  {
    const Joiner joiner{pipe, drainer};
    while (const auto index = pipe.take_free()) {
      auto n = fill(std::span(pool[*index].get(), buffer_size));
      if (!n || *n == 0) {
        if (!n) fill_error = std::move(n.error());
        break;
      }
      pipe.push({*index, *n});
    }
  }
  if (pipe.drain_error()) return std::unexpected(*pipe.drain_error());
  if (fill_error) return std::unexpected(std::move(*fill_error));
  return {};
}

}  // namespace ql::zip

#pragma once
// Copies a stream into its destination with the writes on a second thread: the producer fills one
// buffer while the ones before it are written, so that neither the decoder nor the disk waits for
// the other.
#include <cstddef>
#include <functional>
#include <span>

#include "lib/app_error.hpp"

namespace ql::zip {

// Fills the front of a buffer and says how much; 0 at the end.
using FillFn = std::function<Result<std::size_t>(std::span<std::byte>)>;
// Takes one filled buffer, in stream order.
using DrainFn = std::function<Result<void>(std::span<const std::byte>)>;

// Runs `fill` on the calling thread and `drain` on another, through `buffers` buffers of
// `buffer_size` bytes (at least 2). The failure returned is the first in stream order: a drain
// failure stops the filling and wins over a fill failure, since every buffer filled before a fill
// failure is drained first. Without a second thread it copies on this one.
Result<void> copy_write_behind(const FillFn& fill, const DrainFn& drain, std::size_t buffer_size, std::size_t buffers);

}  // namespace ql::zip

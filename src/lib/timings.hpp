#pragma once
// Every duration the launcher waits for, in one record, so that tests can run on millisecond scales.
// Each module adds the fields it needs, with the product's values as defaults.
#include <chrono>

namespace ql {

using Millis = std::chrono::milliseconds;

struct Timings {
};

}  // namespace ql

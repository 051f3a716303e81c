#pragma once
// Error propagation for std::expected: QL_TRY(expr) returns expr's error from the enclosing function,
// else yields its value (nothing for expected<void, E>). The enclosing function's error type must be
// constructible from expr's.
//
//   auto file = QL_TRY(open_file(path));
//   QL_TRY(write_all(file, bytes));
//
// A GNU statement expression (GCC and Clang): the only way to both return and yield in one expression.
#include <expected>
#include <utility>

#define QL_TRY(...)                                                                 \
  __extension__({                                                                   \
    auto&& ql_try_result_ = (__VA_ARGS__);                                          \
    if (!ql_try_result_) return std::unexpected(std::move(ql_try_result_).error()); \
    std::move(ql_try_result_).value();                                              \
  })

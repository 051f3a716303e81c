#pragma once
// Whole numbers as text, independent of the process locale (GTK sets it from the environment).
#include <charconv>
#include <concepts>
#include <string>

namespace ql {

template <std::integral T>
std::string decimal(T value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace ql

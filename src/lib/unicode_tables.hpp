#pragma once
// The Unicode data the text helpers need, generated into unicode_tables.cpp (sorted, non-overlapping).
#include <cstdint>
#include <span>

namespace ql::unicode_tables {

struct CodeRange {
  char32_t first;
  char32_t last;
};
struct LowerMapping {
  char32_t code;
  char32_t lower;
};
// A lower-case mapping to more than one code point.
struct SpecialLower {
  char32_t code;
  char32_t lower[3];
  std::uint8_t length;
};

extern const char kUnicodeVersion[];
std::span<const CodeRange> white_space();
std::span<const CodeRange> cased();
std::span<const CodeRange> case_ignorable();
std::span<const LowerMapping> simple_lower();
std::span<const SpecialLower> special_lower();

}  // namespace ql::unicode_tables

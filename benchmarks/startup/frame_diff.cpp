/*
 * Counts the pixels where two equal-sized grabs differ by more than kLevelsAlike in blue, green or
 * red; mismatched sizes or short buffers give nothing.
 */
#include "benchmarks/startup/frame_diff.hpp"

#include <cstdlib>

namespace ql::bench {
namespace {

// The last row needs only width * 4 bytes, not a full stride: width 2, height 3, stride 12 needs
// 12 * 2 + 8 = 32 bytes.
bool whole(const Frame& f) {
  return f.width > 0 && f.height > 0 && f.stride >= f.width * 4 &&
         f.pixels.size() >= static_cast<std::size_t>(f.stride) * (f.height - 1) + static_cast<std::size_t>(f.width) * 4;
}

}  // namespace

std::optional<long> different_pixels(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height || !whole(a) || !whole(b)) return std::nullopt;
  long count = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const auto* pa =
          reinterpret_cast<const unsigned char*>(a.pixels.data()) + static_cast<std::size_t>(y) * a.stride + x * 4;
      const auto* pb =
          reinterpret_cast<const unsigned char*>(b.pixels.data()) + static_cast<std::size_t>(y) * b.stride + x * 4;
      // The fourth byte is unused; the break counts a pixel once however many colours differ.
      for (int c = 0; c < 3; ++c)
        if (std::abs(pa[c] - pb[c]) > kLevelsAlike) {
          ++count;
          break;
        }
    }
  return count;
}

}  // namespace ql::bench

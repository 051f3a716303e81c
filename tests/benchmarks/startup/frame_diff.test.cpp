#include "benchmarks/startup/frame_diff.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace ql::bench {
namespace {

// A grey frame, rows padded to `stride` bytes.
Frame grey(int width, int height, int stride, unsigned char level = 0x40) {
  return {width, height, stride, std::string(static_cast<std::size_t>(stride) * height, static_cast<char>(level))};
}

void shift(Frame& frame, int x, int y, int channel, int by) {
  auto& byte = frame.pixels[static_cast<std::size_t>(y) * frame.stride + x * 4 + channel];
  byte = static_cast<char>(static_cast<unsigned char>(byte) + by);
}

TEST(FrameDiff, CountsThePixelsWithAColourMoreThanEightLevelsApart) {
  struct Case {
    const char* what;
    std::vector<std::tuple<int, int, int, int>> shifts;  // x, y, channel, levels
    long expected;
  };
  for (const Case& c : {
           Case{"the same", {}, 0},
           Case{"eight levels on each colour", {{0, 0, 0, 8}, {0, 0, 1, -8}, {0, 0, 2, 8}}, 0},
           Case{"nine levels on red", {{3, 2, 2, 9}}, 1},
           Case{"nine levels down on blue", {{3, 2, 0, -9}}, 1},
           Case{"two colours of one pixel", {{1, 1, 0, 20}, {1, 1, 1, 20}}, 1},
           Case{"the unused byte", {{1, 1, 3, 100}}, 0},
           Case{"the row's padding", {{5, 0, 0, 100}}, 0},
           Case{"the last pixel and the first", {{4, 3, 1, 50}, {0, 0, 1, 50}}, 2},
       }) {
    const Frame a = grey(5, 4, 24);
    Frame b = grey(5, 4, 24);
    for (const auto& [x, y, channel, by] : c.shifts) shift(b, x, y, channel, by);
    EXPECT_EQ(different_pixels(a, b), c.expected) << c.what;
  }
}

TEST(FrameDiff, FramesOfTwoSizesOrWithTooFewPixelsAreNotCompared) {
  const Frame frame = grey(5, 4, 20);
  Frame short_rows = grey(5, 4, 20);
  short_rows.pixels.pop_back();
  struct Case {
    const char* what;
    Frame other;
  };
  for (const Case& c : {
           Case{"wider", grey(6, 4, 24)},
           Case{"taller", grey(5, 5, 20)},
           Case{"empty", Frame{}},
           Case{"a byte short", short_rows},
           Case{"rows narrower than the width", Frame{5, 4, 16, std::string(80, '\x40')}},
       }) {
    EXPECT_EQ(different_pixels(frame, c.other), std::nullopt) << c.what;
    EXPECT_EQ(different_pixels(c.other, frame), std::nullopt) << c.what;
  }
  // The stride differs, the pixels do not.
  EXPECT_EQ(different_pixels(frame, grey(5, 4, 32)), 0);
}

}  // namespace
}  // namespace ql::bench

#pragma once
// Whether two grabs of a window show the same screen: the start-up driver's static copy stands for the
// launcher's first screen only when it does.
#include <optional>
#include <string>

namespace ql::bench {

// One grab of a window, 4 bytes a pixel (blue, green, red, unused), `stride` bytes a row.
struct Frame {
  int width = 0, height = 0, stride = 0;
  std::string pixels;
};

// Pictures come out a level or two apart where their tiles meet: only a larger difference counts.
inline constexpr int kLevelsAlike = 8;

// The count of pixels where some colour differs by more than kLevelsAlike; nothing when their sizes differ
// or either holds fewer pixels than its size says.
std::optional<long> different_pixels(const Frame& a, const Frame& b);

}  // namespace ql::bench

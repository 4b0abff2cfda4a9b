#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvorin::calib {

// Where and how far a pair is searched. A pixel of the first image at position p along the baseline matches position
// p - disparity of the second.
struct DisparitySearch {
  int rowDivisor = 3;  // only every so many rows and columns are matched: they form the grid
  int columnDivisor = 3;
  int minDisparity = 0;
  int maxDisparity = 0;  // inclusive
  int orientation = 0;   // 0 and 2 search along rows, 1 and 3 along columns; 2 and 3 invert the levels

  constexpr int count() const { return maxDisparity - minDisparity + 1; }
  constexpr bool alongColumns() const { return orientation == 1 || orientation == 3; }
};

// A byte cannot name more disparities.
constexpr int kMaxDisparityCount = 256;

// A view of `depth` costs for each pixel of the grid. Entry k belongs to the disparity maxDisparity - k.
struct CostVolume {
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int depth = 0;

  constexpr int64_t size() const { return int64_t{width} * height * depth; }
  constexpr uint8_t* at(int x, int y) const { return data + (ptrdiff_t{y} * width + x) * depth; }
};

}  // namespace zelvorin::calib

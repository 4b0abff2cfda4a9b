#pragma once

namespace zelvorin::calib {

// Where and how far a pair is searched. A pixel of the first image at position p along the baseline matches position
// p - disparity of the second.
struct DisparitySearch {
  int rowDivisor = 3;     // only every so many rows and columns are matched: they form the grid
  int columnDivisor = 3;  // the driver needs the two equal
  int minDisparity = 0;
  int maxDisparity = 0;  // inclusive
  int orientation = 0;   // 0 and 2 search along rows, 1 and 3 along columns; 2 and 3 invert the levels

  constexpr int count() const { return maxDisparity - minDisparity + 1; }
  constexpr bool alongColumns() const { return orientation == 1 || orientation == 3; }
};

// A byte cannot name more disparities.
constexpr int kMaxDisparityCount = 256;

}  // namespace zelvorin::calib

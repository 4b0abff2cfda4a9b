// Small gray pictures for the mask tests.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fusion/masks/mask.h"
#include "runtime/numeric.h"
#include "tests/support/images.h"

namespace zelvorin::test {

inline TestImage makeMask(int width, int height, const std::function<int(int x, int y)>& valueAt) {
  TestImage image(width, height, ZQ_COLOR_FMT_GRAY, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image->luma().at(x, y) = static_cast<uint8_t>(valueAt(x, y));
  }
  return image;
}

inline TestImage flatMask(int width, int height, int value) {
  return makeMask(width, height, [=](int, int) { return value; });
}

// Each pixel is one of `values`; repeat a value to make it likelier.
inline TestImage randomMask(int width, int height, uint32_t seed, const std::vector<int>& values) {
  std::mt19937 random(seed);
  return makeMask(width, height, [&](int, int) { return values[random() % values.size()]; });
}

// '#' is 255 and anything else 0.
inline TestImage drawnMask(const std::vector<std::string>& rows) {
  return makeMask(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()),
                  [&](int x, int y) { return rows[y][x] == '#' ? 255 : 0; });
}

inline testing::AssertionResult maskIs(fusion::ConstMask actual, const std::function<int(int x, int y)>& expected) {
  return planesMatch(actual, makeMask(actual.width, actual.height, expected)->luma());
}

inline int countOf(fusion::ConstMask mask, int value) {
  int count = 0;
  for (int y = 0; y < mask.height; ++y)
    count += static_cast<int>(std::count(mask.row(y), mask.row(y) + mask.width, value));
  return count;
}

// The pixel of a side of `reduced` pixels that the nearest-neighbour stretch to `full` pixels reads at `index`:
// in 16.16 fixed point, with the step rounded up.
inline int reducedIndex(int index, int reduced, int full) {
  return static_cast<int>(int64_t{index} * ((reduced << 16) / full + 1) >> 16);
}

// The sum of term(pixel) over a square window, with the rows and columns clamped to `bounds`.
template <typename Term = std::identity>
int windowSum(fusion::ConstMask image, const ImageRect& bounds, int x, int y, int radius, Term term = {}) {
  int sum = 0;
  for (int v = y - radius; v <= y + radius; ++v) {
    for (int u = x - radius; u <= x + radius; ++u) {
      sum += term(
          int{image.at(std::clamp(u, bounds.left, bounds.right - 1), std::clamp(v, bounds.top, bounds.bottom - 1))});
    }
  }
  return sum;
}

}  // namespace zelvorin::test

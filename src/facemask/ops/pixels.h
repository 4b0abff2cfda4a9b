// Small ways of walking a mask that all the operations share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "facemask/core/matrix.h"
#include "facemask/core/point.h"

namespace zelvorin::facemask {

// For any two records with a width and a height.
template <typename A, typename B>
constexpr bool sameSize(const A& a, const B& b) {
  return a.width == b.width && a.height == b.height;
}

// Calls visit(x, y) in raster order.
template <typename Visit>
void forEachPixel(const ImageRect& rect, Visit visit) {
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) visit(x, y);
  }
}

// The pixels at least `radius` away from every edge. There are none for a negative radius.
constexpr ImageRect interiorOf(const ImageRect& rect, int radius) {
  if (radius < 0 || 2 * int64_t{radius} >= std::min(rect.width(), rect.height())) return {};
  return {rect.left + radius, rect.top + radius, rect.right - radius, rect.bottom - radius};
}

// The first three bytes of a pixel of an 8-bit matrix.
inline Colour colourAt(const MaskMatrix& image, int x, int y) {
  return colourAt24(image.row(y) + x * image.channels, 0);
}

constexpr int squaredDistance(Colour a, Colour b) {
  return (a.c0 - b.c0) * (a.c0 - b.c0) + (a.c1 - b.c1) * (a.c1 - b.c1) + (a.c2 - b.c2) * (a.c2 - b.c2);
}

constexpr int64_t square(int64_t value) { return value * value; }

constexpr Point middleOf(const ImageRect& rect) { return midpoint({rect.left, rect.top}, {rect.right, rect.bottom}); }

constexpr void growToCover(InclusiveRect& box, int x, int y) {
  box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
}

// The number of some pixels, their box and their mean position.
struct PixelSpread {
  int64_t count = 0;
  int64_t sumX = 0;
  int64_t sumY = 0;
  InclusiveRect box = {0, 0, -1, -1};

  constexpr void add(int x, int y) {
    if (count++ == 0) box = {x, y, x, y};
    growToCover(box, x, y);
    sumX += x;
    sumY += y;
  }
  // Rounded down; (0, 0) without pixels.
  constexpr Point centre() const {
    return count == 0 ? Point{} : Point{static_cast<int>(sumX / count), static_cast<int>(sumY / count)};
  }
};

// Of the pixels whose value passes the test.
template <typename Test>
PixelSpread spreadOf(Plane<const uint8_t> mask, Test test) {
  PixelSpread spread;
  forEachPixel(mask.bounds(), [&](int x, int y) {
    if (test(mask.at(x, y))) spread.add(x, y);
  });
  return spread;
}

// Copies a plane onto another of its size, moved by (dx, dy). What it does not cover becomes 0.
inline void copyShifted(Plane<const uint8_t> source, Plane<uint8_t> destination, int64_t dx, int64_t dy) {
  fillPlane(destination, 0);
  if (dx <= -source.width || dx >= source.width || dy <= -source.height || dy >= source.height) return;
  const auto overlap = [&](int x, int y) {
    return clipTo({x, y, source.width + x, source.height + y}, source.bounds());
  };
  const Point shift = {static_cast<int>(dx), static_cast<int>(dy)};
  copyPlane(source.crop(overlap(-shift.x, -shift.y)), destination.crop(overlap(shift.x, shift.y)));
}

// The four direct neighbours of a pixel that is not on the border all have its value.
inline bool matchesNeighbours(Plane<const uint8_t> mask, int x, int y) {
  const uint8_t value = mask.at(x, y);
  return mask.at(x, y - 1) == value && mask.at(x - 1, y) == value && mask.at(x + 1, y) == value &&
         mask.at(x, y + 1) == value;
}

// The 3 x 3 pixels around (x, y) exist and hold the value.
inline bool isSolidAround(Plane<const uint8_t> mask, int x, int y, uint8_t value) {
  if (!interiorOf(mask.bounds(), 1).contains(x, y)) return false;
  bool solid = true;
  forEachPixel({x - 1, y - 1, x + 2, y + 2}, [&](int column, int row) { solid &= mask.at(column, row) == value; });
  return solid;
}

}  // namespace zelvorin::facemask

#pragma once

#include <algorithm>
#include <cstdint>

#include "runtime/geometry.h"

namespace zelvorin::facemask {

// A pixel position: x grows to the right, y downwards. Division truncates towards zero, per coordinate.
struct Point {
  int32_t x = 0;
  int32_t y = 0;

  bool operator==(const Point&) const = default;
};

constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
constexpr Point operator*(int factor, Point p) { return {factor * p.x, factor * p.y}; }
constexpr Point operator/(Point p, int divisor) { return {p.x / divisor, p.y / divisor}; }
constexpr Point midpoint(Point a, Point b) { return (a + b) / 2; }
constexpr int64_t squaredLength(Point p) { return int64_t{p.x} * p.x + int64_t{p.y} * p.y; }

// Clamps to [0, length - 1]; an axis without samples gives 0.
constexpr int clampToPixel(int64_t value, int length) {
  return static_cast<int>(std::max<int64_t>(std::min<int64_t>(value, int64_t{length} - 1), 0));
}

// Clamps to [0, length], as befits the exclusive end of a range.
constexpr int clampToEnd(int64_t value, int length) {
  return static_cast<int>(std::max<int64_t>(std::min<int64_t>(value, length), 0));
}

constexpr Point clampToPixels(Point p, int width, int height) {
  return {clampToPixel(p.x, width), clampToPixel(p.y, height)};
}

// Moves all four sides onto pixels of the image. Used as a range, the result leaves out the last column and row.
constexpr ImageRect clampToPixels(const ImageRect& rect, int width, int height) {
  return {clampToPixel(rect.left, width), clampToPixel(rect.top, height), clampToPixel(rect.right, width),
          clampToPixel(rect.bottom, height)};
}

// Moves left and top onto pixels of the image, and lets right and bottom reach its size. The result may be inverted.
constexpr ImageRect clampToImage(const ImageRect& rect, int width, int height) {
  return {clampToPixel(rect.left, width), clampToPixel(rect.top, height), clampToEnd(rect.right, width),
          clampToEnd(rect.bottom, height)};
}

}  // namespace zelvorin::facemask

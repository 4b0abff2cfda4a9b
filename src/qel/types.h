/*
 * Small value types for sizes, rectangles, index ranges and points, zero by default and compared
 * member by member.
 */
#pragma once

#include <cstdint>

namespace zelvorin::qel {

struct Size {
  int width = 0;
  int height = 0;

  // 0 unless both sides are positive.
  constexpr int64_t area() const { return width > 0 && height > 0 ? int64_t{width} * height : 0; }
  constexpr bool empty() const { return area() == 0; }
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  // The far edges are summed in 64 bits so that they cannot wrap: x = 2147483647 with width 1
  // gives 2147483648, which exceeds any cols and is rejected.
  constexpr bool inSize(int cols, int rows) const {
    return x >= 0 && y >= 0 && int64_t{x} + width <= cols && int64_t{y} + height <= rows;
  }
  bool operator==(const Rect&) const = default;
};

// From `start` up to, not including, `end`.
struct Range {
  int start = 0;
  int end = 0;

  static constexpr Range all() { return {INT32_MIN, INT32_MAX}; }
  constexpr int size() const { return end - start; }
  bool operator==(const Range&) const = default;
};

struct Point2f {
  float x = 0;
  float y = 0;

  bool operator==(const Point2f&) const = default;
};

}  // namespace zelvorin::qel

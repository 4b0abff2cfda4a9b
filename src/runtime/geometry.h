#pragma once

#include <algorithm>
#include <cstdint>

namespace zelvorin::inline runtime {

// The rows from `begin` up to, not including, `end`.
struct RowRange {
  int begin = 0;
  int end = 0;

  constexpr int size() const { return end - begin; }
  constexpr bool empty() const { return end <= begin; }
  bool operator==(const RowRange&) const = default;
};

// A rectangle whose right and bottom lie just outside it.
struct ImageRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  constexpr bool empty() const { return right <= left || bottom <= top; }
  constexpr RowRange rows() const { return {top, bottom}; }
  constexpr bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const ImageRect&) const = default;
};

// A rectangle whose right and bottom are its last column and row.
struct InclusiveRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  constexpr int width() const { return right - left + 1; }
  constexpr int height() const { return bottom - top + 1; }
  constexpr bool empty() const { return right < left || bottom < top; }
  bool operator==(const InclusiveRect&) const = default;
};

constexpr ImageRect toExclusive(const InclusiveRect& r) { return {r.left, r.top, r.right + 1, r.bottom + 1}; }
constexpr InclusiveRect toInclusive(const ImageRect& r) { return {r.left, r.top, r.right - 1, r.bottom - 1}; }

// The part of `rect` inside `bounds`. The result always lies in `bounds` and is never inverted, though it may be empty.
constexpr ImageRect clipTo(const ImageRect& rect, const ImageRect& bounds) {
  const int left = std::min(std::max(rect.left, bounds.left), bounds.right);
  const int top = std::min(std::max(rect.top, bounds.top), bounds.bottom);
  return {left, top, std::max(std::min(rect.right, bounds.right), left),
          std::max(std::min(rect.bottom, bounds.bottom), top)};
}

// The same for an inclusive rectangle, whose corners may be any numbers.
constexpr ImageRect clipInclusive(const InclusiveRect& rect, const ImageRect& bounds) {
  const int right = std::min(rect.right, bounds.right - 1);
  const int bottom = std::min(rect.bottom, bounds.bottom - 1);
  return clipTo(toExclusive({rect.left, rect.top, right, bottom}), bounds);
}

}  // namespace zelvorin::inline runtime

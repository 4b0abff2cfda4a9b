#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <type_traits>

#include "runtime/geometry.h"

namespace zelvorin::inline runtime {

// A view of a two-dimensional array. It owns nothing and is passed by value.
template <typename T>
struct Plane {
  T* data = nullptr;
  int width = 0;  // elements
  int height = 0;
  ptrdiff_t stride = 0;  // elements from one row to the next

  constexpr Plane() = default;
  constexpr Plane(T* first, int columns, int rowCount, ptrdiff_t rowStride)
      : data(first), width(columns), height(rowCount), stride(rowStride) {}
  // Rows without padding.
  constexpr Plane(T* first, int columns, int rowCount) : Plane(first, columns, rowCount, columns) {}
  // A writable view converts to a read-only one.
  template <typename Writable>
  requires std::is_same_v<const Writable, T>
  constexpr Plane(const Plane<Writable>& other) : Plane(other.data, other.width, other.height, other.stride) {}

  constexpr bool empty() const { return width <= 0 || height <= 0; }
  constexpr RowRange rows() const { return {0, height}; }
  constexpr ImageRect bounds() const { return {0, 0, width, height}; }

  constexpr T* row(int y) const { return data + y * stride; }
  constexpr T& at(int x, int y) const {
    assert(bounds().contains(x, y));
    return row(y)[x];
  }

  // The view of a rectangle, which must lie inside this one.
  constexpr Plane crop(const ImageRect& rect) const {
    assert(clipTo(rect, bounds()) == rect);
    return {row(rect.top) + rect.left, rect.width(), rect.height(), stride};
  }
};

template <typename T>
void fillPlane(Plane<T> plane, std::type_identity_t<T> value) {
  for (int y = 0; y < plane.height; ++y) std::fill_n(plane.row(y), plane.width, value);
}

// Copies as much as `to` holds; `from` must be at least that large. Padding is left alone.
template <typename T>
void copyPlane(std::type_identity_t<Plane<const T>> from, Plane<T> to) {
  assert(from.width >= to.width && from.height >= to.height);
  if (from.data == to.data && from.stride == to.stride) return;
  for (int y = 0; y < to.height; ++y) std::copy_n(from.row(y), to.width, to.row(y));
}

}  // namespace zelvorin::inline runtime

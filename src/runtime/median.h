// Medians by minimum and maximum alone, so that a loop over a row vectorises.
#pragma once

#include <algorithm>

namespace zelvorin::inline runtime {

template <typename T>
constexpr T medianOfThree(T a, T b, T c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The median of the 3 x 3 window whose columns are `left`, `centre` and `right` of three rows. At a border the caller
// may repeat a row or a column.
template <typename T>
constexpr T medianOfNine(const T* above, const T* row, const T* below, int left, int centre, int right) {
  struct Sorted {
    T low, middle, high;
  };
  const auto sortColumn = [&](int x) {
    const T a = above[x];
    const T b = row[x];
    const T c = below[x];
    return Sorted{std::min(std::min(a, b), c), medianOfThree(a, b, c), std::max(std::max(a, b), c)};
  };
  const Sorted a = sortColumn(left);
  const Sorted b = sortColumn(centre);
  const Sorted c = sortColumn(right);
  return medianOfThree(std::max(std::max(a.low, b.low), c.low), medianOfThree(a.middle, b.middle, c.middle),
                       std::min(std::min(a.high, b.high), c.high));
}

}  // namespace zelvorin::inline runtime

#pragma once

#include <type_traits>

#include "qel/types.h"
#include "runtime/plane.h"

namespace zelvorin::calib {

using qel::Point2f;
using qel::Size;

// For every pixel of a view, the column and the row of another image that belong to it. Both planes have one size.
template <typename T>
struct MapPair {
  Plane<T> x;
  Plane<T> y;

  constexpr Size size() const { return {x.width, x.height}; }
  constexpr operator MapPair<const T>() const requires(!std::is_const_v<T>) { return {x, y}; }
};

using FloatMaps = MapPair<float>;
using ConstFloatMaps = MapPair<const float>;

}  // namespace zelvorin::calib

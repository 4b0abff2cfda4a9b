// What the toolkit's kernels have in common. Not for use outside the toolkit.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "qel/error.h"
#include "qel/mat.h"
#include "qel/parallel.h"
#include "runtime/numeric.h"

namespace zelvorin::qel {

// Clamps to the finite floats. NaN stays NaN.
constexpr float saturateToFloat(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  return static_cast<float>(value < -kLargest ? -kLargest : (value > kLargest ? kLargest : value));
}

// A computed value as an element: rounded and saturated for the integer depths, as it is for the others.
template <typename T, std::floating_point Work>
T toElement(Work value) {
  if constexpr (std::is_integral_v<T>) {
    return roundTo<T>(value);
  } else {
    return value;
  }
}

// Creates dst and returns the source to read from. That stays valid when dst is src, and is a copy when dst keeps the
// source's memory.
inline Mat createApartFrom(const Mat& src, Mat& dst, Size size, int type) {
  Mat source = src;
  dst.create(size, type);
  if (dst.data != source.data) return source;
  Mat copy;
  source.copyTo(copy);
  return copy;
}

// The rows, and the channel values in each, of an element-wise loop over images of one shape: a single long row when
// none of them has gaps.
template <typename... Others>
Size elementRuns(const Mat& first, const Others&... others) {
  const Size runs{first.cols * first.channels(), first.rows};
  if (runs.empty()) return {};
  const bool gapless = (first.isContinuous() && ... && others.isContinuous());
  return gapless && runs.area() <= INT32_MAX ? Size{static_cast<int>(runs.area()), 1} : runs;
}

// Calls body(count) with the count as a compile-time constant if it is one of kCommon, so that loops over it unroll.
template <int... kCommon, typename Body>
void withConstant(int count, const Body& body) {
  const bool common = ((count == kCommon && (body(std::integral_constant<int, kCommon>()), true)) || ...);
  if (!common) body(count);
}

// Sets out[i] to valueAt(i), which must not read `out`. Made for short rows: blocks of kLanes become vector operations
// without overlap checks, and the last block reaches back instead of leaving a scalar tail.
template <int kLanes, typename T, typename Value>
void generateInBlocks(T* out, int count, const Value& valueAt) {
  if (count < kLanes) {
    if constexpr (kLanes > 1) generateInBlocks<(kLanes > 4 ? kLanes / 2 : 1)>(out, count, valueAt);
    return;
  }
  for (int next = 0; next < count; next += kLanes) {
    const ptrdiff_t first = std::min(next, count - kLanes);
    T block[kLanes];
#pragma GCC unroll 1
    for (int lane = 0; lane < kLanes; ++lane) block[lane] = static_cast<T>(valueAt(first + lane));
    std::memcpy(out + first, block, sizeof(block));
  }
}

}  // namespace zelvorin::qel

// Bilinear interpolation of bytes with 11-bit weights, shared by resize and the trackers.
#pragma once

#include <cstdint>

#include "runtime/numeric.h"

namespace zelvorin::qel {

constexpr int kLinearWeightBits = 11;
constexpr int kLinearWeightOne = 1 << kLinearWeightBits;

// A position between the samples `index` and `index + 1`, with the weight of the second.
template <typename Weight>
struct LinearTap {
  int index;
  Weight weight;
};

// The tap of a position clamped to an axis of at least two samples. Both of its samples exist.
template <std::floating_point Real>
LinearTap<Real> linearTapAt(Real position, int length) {
  const Real inside = position > 0 ? std::min(position, static_cast<Real>(length - 1)) : 0;
  const int index = std::min(static_cast<int>(inside), length - 2);
  return {index, inside - static_cast<Real>(index)};
}

// The same with the weight in units of 1 / kLinearWeightOne.
template <std::floating_point Real>
LinearTap<int> fixedTapAt(Real position, int length) {
  const LinearTap<Real> tap = linearTapAt(position, length);
  return {tap.index, roundTo(tap.weight * kLinearWeightOne)};
}

// Floors: there is no rounding term.
constexpr int interpolateFixed(int first, int second, int weight) {
  return first + (((second - first) * weight) >> kLinearWeightBits);
}

// One output row from the source rows above and below it; `fy` is the weight of the lower one.
template <int kChannels>
void resizeLinearRow_8u(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int width,
                        const LinearTap<int>* columns, int fy) {
  for (int x = 0; x < width; ++x) {
    const LinearTap<int> column = columns[x];
    for (int channel = 0; channel < kChannels; ++channel) {
      const int left = column.index * kChannels + channel;
      const int above = interpolateFixed(upper[left], upper[left + kChannels], column.weight);
      const int below = interpolateFixed(lower[left], lower[left + kChannels], column.weight);
      *out++ = static_cast<uint8_t>(interpolateFixed(above, below, fy));
    }
  }
}

inline constexpr auto resizeLinearRow_8u1 = resizeLinearRow_8u<1>;
inline constexpr auto resizeLinearRow_8u3 = resizeLinearRow_8u<3>;

}  // namespace zelvorin::qel

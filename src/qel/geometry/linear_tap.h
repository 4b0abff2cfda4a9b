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

// interpolateFixed for bytes, in a form that is one 16-bit multiplication in vector code.
constexpr uint8_t interpolateBytes(uint8_t first, uint8_t second, int16_t weight) {
  const auto scaled = static_cast<int16_t>((second - first) * (1 << (16 - kLinearWeightBits)));
  return static_cast<uint8_t>(first + static_cast<int16_t>((scaled * weight) >> 16));
}

}  // namespace zelvorin::qel

// Adds to each pixel a multiple of its difference from a smoothed reference. The multiple is looked up by that
// difference. All planes of a call have the source's size, and the output may be the source or the reference.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/plane.h"

namespace zelvorin::enhance {

// Entry kGainLutCentre + d is the gain in 1/128 for a difference d from -255 to 255.
using GainLut = std::array<int32_t, 512>;
constexpr int kGainLutCentre = 256;

// Weights from 0 to 1024.
using WeightLut = std::array<int32_t, 256>;

// The gain rises from 0 towards `amplitude` like an inverted Gaussian of `sigma` levels, and falls again where it
// would add more than `cap` levels. A cap of 0 means none.
void buildGainLut(GainLut& table, int32_t sigma, int32_t amplitude, int32_t cap);

// 0 below `start`, 1024 from `end` on, a parabola between. With start >= end it is a step at `start`.
void buildRampLut(WeightLut& table, int32_t end, int32_t start);

void applyGainLut(Plane<const uint8_t> source, Plane<const uint8_t> reference, const GainLut& table, Plane<uint8_t> out,
                  RowRange rows);
// Writes over the reference.
void applyGainLutInPlace(Plane<const uint8_t> source, Plane<uint8_t> reference, const GainLut& table, RowRange rows);
void gainLutThreaded(Plane<const uint8_t> source, Plane<const uint8_t> reference, const GainLut& table,
                     Plane<uint8_t> out);

struct BlendedGainLuts {
  GainLut strong;
  GainLut mild;
  WeightLut mildWeight;
};

struct BlendedGainInput {
  Plane<const uint8_t> source;
  Plane<const uint8_t> reference;
  Plane<const uint8_t> weightIndex;
};

// The same with a gain between the two tables', chosen per pixel.
void applyGainLutBlendRows(const BlendedGainInput& in, const BlendedGainLuts& tables, Plane<uint8_t> out,
                           RowRange rows);
void applyGainLutBlend(const BlendedGainInput& in, const BlendedGainLuts& tables, Plane<uint8_t> out);

}  // namespace zelvorin::enhance

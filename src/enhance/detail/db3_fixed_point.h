// The low band of the Daubechies-3 transform on 8-bit planes, in integers. The caller lends the scratch; when it is
// too small the result is kOutOfMemory. Nothing is written on failure.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/planar_image.h"

namespace zelvorin::enhance {

// Bytes of scratch that suffice for halving a plane of this width, one sample or a pair to the pixel.
int64_t db3FixedPointScratchSize(int32_t width);

// Halves a plane. kBadArgument for an empty source, one narrower than 3, or an output wider than half of it.
Status db3FixedPoint(Plane<const uint8_t> source, Plane<uint8_t> out, std::span<int32_t> scratch);
Status db3FixedPointImage(const PlanarImage& source, const PlanarImage& out, std::span<int32_t> scratch);
// The same for interleaved pairs, such as chroma. The planes' widths count bytes.
Status db3FixedPointInterleaved(Plane<const uint8_t> source, Plane<uint8_t> out, std::span<int32_t> scratch);

// Doubles a plane of interleaved pairs, taking it as a low band without detail. Where `out` reaches beyond twice the
// source, the source counts as `neutral`. `out` must have an even number of pairs and of rows. The scratch needs
// db3FixedPointScratchSize of the output's pairs plus the bytes of a source row.
Status db3UpsampleFixedPoint(Plane<uint8_t> out, Plane<const uint8_t> source, uint8_t neutral,
                             std::span<int32_t> scratch);

}  // namespace zelvorin::enhance

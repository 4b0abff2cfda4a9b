#pragma once

#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::enhance {

// How many pixels a rectangle reaches from its pixel to each side.
struct BoxReach {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Replaces each sample by the mean of the part of its rectangle that lies inside the image, rounded down by way of a
// reciprocal that is rounded down too. `out` has the size of `source` and may be it. With ZQ_COLOR_FMT_BGR24 the
// planes hold three interleaved channels and their widths count bytes; any other format has one. kBadArgument for an
// empty plane, a negative reach or a rectangle one pixel wide or high; on failure nothing is written.
Status boxFilterRunningSums(MemHandle mem, Plane<const uint8_t> source, uint32_t format, Plane<uint8_t> out,
                            const BoxReach& reach);

}  // namespace zelvorin::enhance

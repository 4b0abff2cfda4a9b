// The mean and the standard deviation over a square of side 2 * radius + 1, with the edge pixels repeated outside the
// plane. The output is another plane of the same size. kBadArgument for an empty plane or a radius out of range.
#pragma once

#include <cstdint>

#include "runtime/memory.h"
#include "runtime/plane.h"

namespace zelvorin::enhance {

// The box mean. Its reciprocal and its result both round down, so a flat area of value g comes out as g - 1.
Status filterRowsThreaded(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out, int radius);

// The box standard deviation, for a radius of at most 90.
Status boxStatsThreaded(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out, int radius);

}  // namespace zelvorin::enhance

// The maximum or minimum over a square or a cross, on which every dilation and erosion is built.
#pragma once

#include <cstdint>

#include "runtime/plane.h"

namespace zelvorin::facemask {

enum class Rank { kMaximum, kMinimum };
enum class Window { kSquare, kCross };

// Each pixel of `destination` becomes the larger, or the smaller, of itself and that of `source`.
void mergeByRank(Plane<const uint8_t> source, Plane<uint8_t> destination, Rank rank);

// Fills `out` with the filtered pixels of `area`, which must keep `radius` pixels from the source's edges. The two
// planes must not overlap.
void rankFilter(Plane<const uint8_t> source, const ImageRect& area, Plane<uint8_t> out, Rank rank, Window window,
                int radius);

// Filters into a plane of the same size, whose band of `radius` pixels along the edges is left alone.
void rankFilterInterior(Plane<const uint8_t> source, Plane<uint8_t> destination, Rank rank, Window window, int radius);

// The same in place, through a scratch plane of the same size.
void rankFilterInPlace(Plane<uint8_t> mask, Plane<uint8_t> scratch, Rank rank, Window window, int radius);

}  // namespace zelvorin::facemask

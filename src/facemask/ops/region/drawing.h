// Lines, outlines and fills. The last four keep to the mask's region.
#pragma once

#include <cstdint>
#include <span>

#include "facemask/core/point.h"
#include "facemask/ops/region/pixel_rules.h"
#include "facemask/ops/region/region_mask.h"

namespace zelvorin::facemask {

// One pixel a step along the longer axis, both ends included, clipped. Ends that coincide draw nothing.
void drawLine(Plane<uint8_t> mask, Point from, Point to, const PixelPaint& paint);

// Returns the number of pixels that matched.
int64_t replaceRegionValues(const RegionMask& mask, const PixelMatch& match, const PixelPaint& paint);

// Outlines the matching pixels by four chains of lines that run between the outermost ones and never turn inwards. It
// reads what it has drawn, so the chains close only when painted pixels still match.
void drawRegionHull(const RegionMask& mask, const PixelMatch& match, const PixelPaint& paint);

// The fills return the number of pixels written, and shrink the region to the box of these and the seed. A seed outside
// the region does nothing. A full stack may end a fill early.

// 4-connected. A callback is given its own last result as the value. Without memory it writes nothing, and the region
// becomes its own first pixel.
int64_t floodFillRegion(MemHandle mem, RegionMask& mask, Point seed, const PixelMatch& match, PixelPaint paint);

// Fills row by row, with three elements of the caller's stack for each waiting span. It also passes diagonally from the
// end of a span to the next row. It does nothing unless the seed holds the old value and the new one differs.
int64_t scanFillRegion(RegionMask& mask, Point seed, uint8_t oldValue, uint8_t newValue, std::span<int64_t> stack);

}  // namespace zelvorin::facemask

// Shrinking by a whole factor. Each output pixel is the truncated mean of a sparse pattern of 1, 4, 9 or 16 samples
// of its block, so the cost does not grow with the factor. Outputs start at the destination's top left corner.
#pragma once

#include "runtime/planar_image.h"

namespace zelvorin::align {

// The largest factor for a gray destination, and for a gray or three-plane source.
constexpr int kMaxPlanarDecimation = 8;

// What is left of `length` samples once they are trimmed to whole pairs of blocks.
constexpr int trimmedLength(int length, int factor) { return length / factor / 2 * 2 * factor; }

// Decimates `rect` (null: everything), clipped to the source and trimmed, as far as `dst` has room. A gray `dst` takes
// plane 0 of any source; a YUV444P one takes a gray (into plane 0 alone), YUV444P, NV12 or NV21 source.
// kBadArgument for a null image, another destination format or a factor below 1. kUnsupported for other sources and
// for factors that have no pattern; an NV source above factor 14 is nevertheless decimated, more coarsely.
Status decimateByFactor(const PlanarImage* src, const PlanarImage* dst, const InclusiveRect* rect, int factor);

// decimateByFactor on four bands.
Status decimateParallel(const PlanarImage& src, const PlanarImage& dst, const InclusiveRect* rect, int factor);

// Shrinks a mask by 3 and keeps its meaning: a block without a 0 gives its maximum, a block with both 0 and 255 gives
// 128, and any other block gives 0. Every row of blocks that starts inside `rect` is reduced, unless it leaves the
// mask.
void maskReduce3x3(const PlanarImage& mask, const PlanarImage& dst, const InclusiveRect& rect);

}  // namespace zelvorin::align

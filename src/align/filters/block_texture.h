#pragma once

#include "runtime/planar_image.h"

namespace zelvorin::align {

// Tells whether two images of one size show the same amount of fine texture in the flattest blocks of a region of
// `a`: `weight` becomes 1 when they do or no block is usable, else 0. The region is `rect` of `mask`, which covers
// the images at any size, where the mask is not 0. On kBadArgument (an empty mask, different sizes) and kOutOfMemory
// the weight is left alone.
Status compareBlockTexture(MemHandle mem, const PlanarImage& a, const PlanarImage& b, const PlanarImage& mask,
                           InclusiveRect rect, float& weight);

// True when the rectangles overlap or touch along x, or along y: one axis is enough.
bool rectProjectionsOverlap(InclusiveRect a, InclusiveRect b);

}  // namespace zelvorin::align

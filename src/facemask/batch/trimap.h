// Marks the band around a region's edge, in which the segmentation has to decide anew.
#pragma once

#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// Makes undecided what lies up to `radius` pixels along a row or column from the edge of the 255 region, or inwards
// from where the region meets the border. kBadValue unless both sides exceed the radius.
MaskStatus markTrimapBandR(MemHandle mem, const MaskMatrix* mask, int radius);
// With a radius of 4.
MaskStatus markTrimapBand(MemHandle mem, const MaskMatrix* mask);

// Clears the output, and draws a cross of `mark` there on every edge pixel of the source's `value` whose cross fits.
// kBadValue unless the radius is at least 1 and both masks have one size, larger than a cross.
MaskStatus markBoundaryCross(const MaskBuffer* source, const MaskBuffer* output, int radius, uint8_t value,
                             uint8_t mark);
// The same for the edge pixels of a rectangle, without clearing.
MaskStatus markBoundaryCrossInRect(const MaskBuffer* source, const MaskBuffer* output, const ImageRect& rect,
                                   int radius, uint8_t value, uint8_t mark);

}  // namespace zelvorin::facemask

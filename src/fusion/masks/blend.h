// The step that puts the narrower camera's detail into the frame.
#pragma once

#include "fusion/cell_grid.h"
#include "fusion/masks/mask.h"
#include "runtime/memory.h"

namespace zelvorin::fusion {

// The blend fades in over this distance, so the narrower camera's border never shows as a line.
constexpr int kBlendRampPixels = 200;

// Mixes `base` with `other`, whose brightness is first corrected by `offsets`, on four threads. The weight of `other`
// is the mask, stretched over the image, times the ramp from the edges of `rect` (null: all but a border of 7 pixels).
// The grid starts at the rectangle's top left, and its cells are measured in mask pixels.
//
// The three images have one size; `destination` is `base` itself or overlaps nothing. Pixels of weight 0 are not
// written, and none is on failure: kBadArgument for an empty mask or grid, or kOutOfMemory.
Status blendFusion(MemHandle mem, const CellGrid& offsets, Plane<const uint8_t> base, Plane<const uint8_t> other,
                   const ImageRect* rect, Plane<uint8_t> destination, ConstMask mask);

}  // namespace zelvorin::fusion

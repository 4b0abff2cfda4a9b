// Operations on dense offset maps: one displacement in pixels per pixel.
#pragma once

#include <cstdint>

#include "runtime/planar_image.h"
#include "runtime/task_pool.h"

namespace zelvorin::align {

// Gives each pixel of plane 0 inside `rect` (null: everything) the bilinear sample of `src` at its own position plus
// the flow. Where that lies less than a pixel inside the source, or is NaN, `dst` keeps its value. The rectangle is
// clipped to the images and the maps. `dst` must not be `src`; `pool` may be null.
void remapByFlow(const PlanarImage& src, const PlanarImage& dst, Plane<const float> flowX, Plane<const float> flowY,
                 const ImageRect* rect, TaskPool* pool);

// Zeroes the entries under a 0 of `mask`, and the outliers: NaN, or above five times the largest of the middle row's
// first, central and last entry. Returns the rectangle, inset by 4, in which the other entries sample inside the
// image; it may be empty or inverted. The maps have the image's size; an entry that the mask lacks counts as masked.
ImageRect findValidWarpRect(Plane<float> mapX, Plane<float> mapY, Plane<const uint8_t> mask);

}  // namespace zelvorin::align

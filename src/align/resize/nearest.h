#pragma once

#include "runtime/planar_image.h"

namespace zelvorin::align {

// Resizes plane 0 of `srcRect` (null: everything; clipped to the source) into plane 0 of `dst` by picking samples, on
// four bands. Nothing is written when the rectangle is empty.
void resizeNearestParallel(const PlanarImage& src, const ImageRect* srcRect, const PlanarImage& dst);

}  // namespace zelvorin::align

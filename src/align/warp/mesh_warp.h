#pragma once

#include <cstdint>

#include "align/grid_vertices.h"
#include "runtime/planar_image.h"

namespace zelvorin::align {

// Mesh vertices hold source positions in sixteenths of a pixel.
constexpr int kMeshFractionBits = 4;

// Resamples plane 0 of `src` into `rect` of `dst` (null: everything; clipped to it) on four threads. The grids hold,
// row after row, the source position of every destination pixel (column << shift, row << shift); the positions
// between are interpolated, and those outside the source are clamped to it. `outRect` receives the clipped rectangle.
// kBadArgument for a null image or grid, an empty source or a shift outside 2 to 12; kUnsupported unless `dst` is
// gray, NV12 or NV21; kThreadFailed.
Status meshWarp(const PlanarImage* src, const PlanarImage* dst, const int32_t* gridX, const int32_t* gridY, int shift,
                const ImageRect* rect = nullptr, ImageRect* outRect = nullptr);

}  // namespace zelvorin::align

// Perspective warps of maps and of 8-bit images. A homography acts on column vectors (x, y, 1) and leads from the
// destination to the source; it is applied in single precision. Sources are at least 2 x 2. Every function works in
// bands on `pool`, which may be null as for runTasks.
#pragma once

#include <cstdint>

#include "calib/math/mat3.h"
#include "calib/rectify/float_maps.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

// Samples `in` bilinearly. Positions outside it take their values from the nearest cell.
void homographyMaps(ConstFloatMaps in, FloatMaps out, const Mat3d& homography, TaskPool* pool);

struct ViewScaling {
  bool verticalBaseline = false;  // the homography was then estimated with x and y swapped
  float scaleX = 1;               // from the rectified view to the scaled one
  float scaleY = 1;
  float extraAlong = 1;  // applied before the homography, along and across the baseline
  float extraAcross = 1;
};

// Composes the maps of the rectified view with a rectifying homography into maps of the scaled view. The homography
// is replaced by the whole way from the rectified view to the scaled one.
void buildRectifyMaps(ConstFloatMaps in, FloatMaps out, Mat3d& homography, const ViewScaling& scaling, TaskPool* pool);

struct WarpOptions {
  int channels = 1;
  int offsetX = 0;  // subtracted from the destination's coordinates
  int offsetY = 0;
  // A byte per channel for pixels that fall outside the source; null leaves them alone. With one channel they take
  // their values from near the edge instead.
  const uint8_t* fill = nullptr;
};

// Bilinear warp of interleaved channels. The views' widths count pixels and their strides bytes.
void warpByHomography(Plane<const uint8_t> src, Plane<uint8_t> dst, const Mat3d& homography,
                      const WarpOptions& options = {}, TaskPool* pool = nullptr);

}  // namespace zelvorin::calib

// Maps from an ideal, rotated view to the distorted image of a real camera. Only the radial terms of the lens take
// part. The builders work on band threads of their own, and write every entry whether or not those can be started.
#pragma once

#include <array>
#include <cstdint>

#include "calib/rectify/lens_model.h"

namespace zelvorin::calib {

// A 3 x 4 projection, row by row. Its left three columns are the camera matrix of the view.
using Projection = std::array<float, 12>;

constexpr Projection projectionOf(const Intrinsics& k) { return {k.fx, 0, k.cx, 0, 0, k.fy, k.cy, 0, 0, 0, 1, 0}; }

struct RotatedView {
  Intrinsics camera;  // of the image to be sampled
  Distortion lens;
  Mat3f rotation = {};  // from the camera's frame to the view's
  Projection projection = {};
};

void buildMapThreaded(const RotatedView& view, FloatMaps maps);

// Also sets `mask` to 255 where the sample lies inside an image of size `source`, edges included, and to 0 elsewhere.
void buildRectifyMapThreaded(const RotatedView& view, Size source, FloatMaps maps, Plane<uint8_t> mask);

}  // namespace zelvorin::calib

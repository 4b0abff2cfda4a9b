// The planes of the images that callers hand in, whose formats go beyond those that the library makes itself.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::zoom {

struct PlaneShape {
  int64_t rowBytes = 0;
  int rows = 0;
};

struct ImageLayout {
  int planeCount = 0;
  std::array<PlaneShape, 3> planes = {};
};

// No planes for a format that cannot be passed through.
ImageLayout passThroughLayout(const PlanarImage& image);

// The bytes of those planes at the image's pitches.
int64_t planeByteSize(const PlanarImage& image);

// True when the format has a plane 1.
bool hasChromaPlane(const PlanarImage& image);

// True when the size is positive, and every plane of the format is there with a pitch that holds its rows.
bool isWellFormed(const PlanarImage& image);

}  // namespace zelvorin::zoom

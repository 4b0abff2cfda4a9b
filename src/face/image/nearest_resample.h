// Nearest-neighbour downscaling. Steps are in 10-bit fixed point, and index n takes source index (512 + n * step) /
// 1024; the source must reach that far.
#pragma once

#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::face {

// Luma, and chroma at half its width and height, rounded down.
struct YuvPlanes {
  Plane<uint8_t> luma, u, v;
};

void resizeNearestQ10(Plane<uint8_t> out, Plane<const uint8_t> source, int32_t step);

// From packed 4:2:2; `source` is as wide as its bytes. The odd rows give the chroma.
void splitPackedNearestQ10(const YuvPlanes& out, Plane<const uint8_t> source, int32_t step);

bool isTrackableFormat(uint32_t format);

// From a frame of any trackable format.
void downscaleTrackPlane(const YuvPlanes& out, const PlanarImage& frame, int32_t step);

}  // namespace zelvorin::face

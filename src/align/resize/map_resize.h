// Bilinear resizing of a pair of float maps, such as the two components of a flow, on four bands. Borders are clamped
// and every value is multiplied by `valueScale`. Nothing is written on failure: kBadArgument for an empty map or a
// pair whose sizes differ, or kOutOfMemory.
#pragma once

#include "runtime/plane.h"
#include "runtime/status.h"

namespace zelvorin::align {

// Maps pixel centres onto pixel centres.
Status resizeTableParallel(Plane<const float> srcX, Plane<const float> srcY, Plane<float> dstX, Plane<float> dstY,
                           float valueScale);

// Destination entry (column, row) is taken at source position (x0 + column * stepX, y0 + row * stepY).
struct SamplingWindow {
  float x0 = 0;
  float y0 = 0;
  float stepX = 1;
  float stepY = 1;
};

Status resizeTableWindowParallel(Plane<const float> srcX, Plane<const float> srcY, Plane<float> dstX, Plane<float> dstY,
                                 float valueScale, const SamplingWindow& window);

}  // namespace zelvorin::align

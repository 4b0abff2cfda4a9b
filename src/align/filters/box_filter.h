#pragma once

#include "runtime/planar_image.h"

namespace zelvorin::align {

// Replaces each pixel of plane 0 by the mean of the square of 2 * radius + 1 around it, borders replicated. The mean
// uses a 16-bit reciprocal, which from radius 9 on can overshoot: the result is then limited to 255, or wraps with
// `noSaturation`. kBadArgument (a negative or huge radius) and kOutOfMemory leave the image alone.
Status boxFilterIntegral(MemHandle mem, const PlanarImage& image, int radius, bool noSaturation = false);

}  // namespace zelvorin::align

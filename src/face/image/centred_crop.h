// Scaled crops of a gray image around a point. Destination pixels whose source lies outside are left as they were.
#pragma once

#include <cstdint>
#include <span>

#include "face/image/face_image.h"

namespace zelvorin::face {

// Bilinear, in 10-bit fixed point. `scale` is source pixels per destination pixel.
void cropResizeFixed10(Plane<uint8_t> out, Plane<const uint8_t> source, float scale, FacePoint centre);

// Averages over areas, for a scale of at least 1. `indexTables` is scratch memory for 2 * (the longer side of `out`
// + 1) values.
void cropAreaFromIntegral(std::span<int32_t> indexTables, Plane<const uint8_t> source, Plane<uint8_t> out,
                          Plane<const uint32_t> integral, FacePoint centre, float scale);

}  // namespace zelvorin::face

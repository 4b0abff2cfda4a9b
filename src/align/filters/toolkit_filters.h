// Toolkit operations on plane 0 of gray, YUV444P, NV12 and NV21 images. Any other format counts as an empty image.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/planar_image.h"

namespace zelvorin::align {

// Builds the table that gives the levels of `source` the distribution of those of `target`, inside `rect` (null: all
// of `target`) clipped to both. Where that leaves no pixel, the table is the identity.
void histogramMatchLut(const PlanarImage& target, const PlanarImage& source, const ImageRect* rect,
                       std::span<uint8_t, 256> lut);

// Maps every pixel through the table, in place.
void applyColorTransfer(std::span<const uint8_t, 256> lut, const PlanarImage& image);

// Writes the low 8 bits of |gx| + |gy| of `src` into `dst`, as far as that has room. They may be the same image.
void gradientWeightMaps(const PlanarImage& src, const PlanarImage& dst);

}  // namespace zelvorin::align

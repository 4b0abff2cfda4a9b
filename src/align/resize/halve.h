// Halving with a [1 2 1] filter centred on the even samples, on the calling thread.
#pragma once

#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::align {

// Halves one plane to half its size, rounded up, or to as much of that as `dst` holds.
void halveImageRows(Plane<const uint8_t> src, Plane<uint8_t> dst);

// Halves plane 0 and, for NV12, NV21, YUV444P and the formats laid out like I420, the chroma. `dst` has the same
// format, else kBadArgument.
Status halveImage(const PlanarImage& src, const PlanarImage& dst);

// Shrinks `rect` of `src` (null: everything) into `dst` by up to two halvings and a bilinear remainder. A rectangle
// taller than the source frames it in black, with the source at (|left|, |top|). Nothing is written on failure:
// kBadArgument for different formats or a rectangle that fits neither way, kUnsupported or kOutOfMemory.
Status downscaleByHalving(MemHandle mem, const PlanarImage& src, const PlanarImage& dst,
                          const ImageRect* rect = nullptr);

}  // namespace zelvorin::align

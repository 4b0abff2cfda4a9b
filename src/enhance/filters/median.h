#pragma once

#include <cstdint>

#include "runtime/bands.h"
#include "runtime/plane.h"

namespace zelvorin::enhance {

// The median of the window x window square around each sample, with the edge pixels repeated outside the image, into
// another plane of the same size. The planes hold 1, 3 or 4 interleaved channels, and their widths count bytes.
// kBadArgument for a window that is even or reaches further than a side of the image is long.
Status oddWindowFilterThreaded(Plane<const uint8_t> source, Plane<uint8_t> out, int window, int channels = 1,
                               int threads = kBandCount);

}  // namespace zelvorin::enhance

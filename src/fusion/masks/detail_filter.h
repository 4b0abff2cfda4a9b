// The detail filter: flat areas become dark, edges and texture bright, whatever the local brightness.
#pragma once

#include "fusion/masks/mask.h"
#include "runtime/memory.h"

namespace zelvorin::fusion {

// Writes min(|8 p - 7.68 q|, 255) for each pixel p, where q is an edge-preserving estimate of p from its 31 x 31
// window. The planes have one size and do not overlap. Runs on four bands, whose edges do not show in the result.
Status bandFilterParallel4(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> destination);

}  // namespace zelvorin::fusion

#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace zelvorin::align {

struct Keypoint {
  int32_t x = 0;
  int32_t y = 0;

  bool operator==(const Keypoint&) const = default;
};

// Replaces `corners` by the candidates that outscore all their neighbouring candidates, row by row. A candidate
// differs by more than `threshold`, the same way, from three of the four pixels at distance 3 along the axes. Its
// score is the highest threshold at which 12 contiguous pixels of that circle all differ so, but at least `threshold`.
// On kOutOfMemory there are no corners. The toolkit's detector of this name takes runs of 9, and so finds others.
Status detectFastCorners(MemHandle mem, Plane<const uint8_t> image, int threshold, Buffer<Keypoint>& corners);

}  // namespace zelvorin::align

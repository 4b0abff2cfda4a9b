// Semi-global matching along four serpentine scans of the grid.
#pragma once

#include <cstdint>

#include "calib/disparity/cost_volume.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

// Planes of the volume's size.
struct SgmWinners {
  Plane<uint8_t> index;       // the winning disparity minus the smallest one
  Plane<uint8_t> subpixel;    // 128 at the centre, more towards the smaller disparity; may be empty
  Plane<uint8_t> confidence;  // against the largest disparity's cost, or without `subpixel` against a runner-up's
};

// No match has so high a cost.
constexpr int32_t kSgmOutOfMemory = 10000;

// Picks a disparity for each pixel; a jump between neighbours is cheaper where `guide` has an edge. Returns twice the
// mean of the winners' costs, or kSgmOutOfMemory with nothing written.
int32_t sgmAggregate(MemHandle mem, const CostVolume& costs, Plane<const uint8_t> guide, const SgmWinners& winners,
                     TaskPool* pool);

}  // namespace zelvorin::calib

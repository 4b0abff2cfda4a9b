#pragma once

#include <cstdint>

#include "calib/disparity/cost_volume.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

// Replaces each pixel's costs by their mean over its support. A pixel has four arms, which reach over the neighbours
// of its own colour; its support is the union of the horizontal arms of all pixels on its vertical ones.
//
// `guide` has three bytes for each pixel of the volume. An arm is at most armReach / search.rowDivisor grid pixels
// long, and never more than 127. The volume is unchanged after a failure.
Status crossAggregate(MemHandle mem, const DisparitySearch& search, CostVolume& volume, const uint8_t* guide,
                      int armReach, TaskPool* pool);

}  // namespace zelvorin::calib

#pragma once

#include <cstdint>
#include <span>

#include "runtime/memory.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

// Replaces each pixel whose window, of an odd side, fits into the plane by that window's median. The border keeps its
// values, and so does the whole plane after a failure.
Status medianFilter8u(MemHandle mem, Plane<uint8_t> plane, int windowSide, TaskPool* pool);

// Reorders an odd number of values so that their median lies in the middle, and returns it.
uint8_t selectMedian8u(std::span<uint8_t> values);

}  // namespace zelvorin::calib

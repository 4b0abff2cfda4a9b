#pragma once

#include <cstdint>

#include "runtime/plane.h"

namespace zelvorin::denseflow {

// Pixels whose mask is lower take no sample.
constexpr int kMaskThreshold = 121;

// One row of the first image with its flow.
struct FlowRow {
  int y = 0;
  const uint8_t* pixels = nullptr;
  const float* u = nullptr;
  const float* v = nullptr;
  const uint8_t* mask = nullptr;  // null for none
};

// Samples `second` bilinearly where the row's flow points. A pixel that is masked out, or whose four neighbours there
// are not all inside, keeps its own value. Positions are truncated, so those between -1 and 0 count as inside and
// extrapolate. `second` must span less than 2 GB.
void warpRow(const FlowRow& row, Plane<const uint8_t> second, float* warped);

}  // namespace zelvorin::denseflow

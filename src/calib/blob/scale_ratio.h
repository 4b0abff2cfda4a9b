#pragma once

#include <cstdint>

#include "calib/blob/cali_block.h"

namespace zelvorin::calib {

// How much the narrower camera magnifies the scene relative to the wider one, times the ratio of their current widths
// (wider over narrower), which must be filled. (x, y) is a pixel of the narrower camera's calibrated image, usually its
// centre. Always finite: a calibration that gives no sensible answer yields the ratio of focal lengths, or else 1.
float calibratedScaleRatio(int32_t x, int32_t y, PairCaliRecord& record);

}  // namespace zelvorin::calib

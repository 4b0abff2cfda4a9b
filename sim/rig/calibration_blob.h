#pragma once

#include <array>
#include <cstdint>

#include "sim/rig/camera.h"

namespace zelvorin::sim {

using CalibrationBlob = std::array<uint8_t, 760>;

// The factory calibration of a pair, exact for the two cameras as they are before any zoom.
CalibrationBlob calibrate(const Camera& wider, const Camera& narrower);

}  // namespace zelvorin::sim

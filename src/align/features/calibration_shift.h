#pragma once

#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::align {

// Measures what the calibration leaves of the offset between two cameras. All of `narrower` and `widerRect` of `wider`
// are brought to width by height and matched by binary features; the shift is the mean of the position in the wider
// image minus that in the narrower one, in pixels of that size, truncated. It is written only on success.
// kUnsupported for too few features, matches or inliers; kBadArgument, kOutOfMemory or kThreadFailed.
Status refineCalibrationFromMatches(const PlanarImage& narrower, const PlanarImage& wider, ImageRect widerRect,
                                    int width, int height, int32_t& shiftX, int32_t& shiftY);

}  // namespace zelvorin::align

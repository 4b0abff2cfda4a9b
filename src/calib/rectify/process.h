// One pass from a pair of camera images to disparity levels in the narrower camera's work image.
#pragma once

#include <cstdint>

#include "calib/rectify/context.h"
#include "runtime/status.h"

namespace zelvorin::calib {

enum class NODISCARD RectifyStatus : int32_t {
  kOk = 0,
  kBadInput = 1,        // a null argument, differing or unsupported formats, or an image below 4 x 4
  kEstimateFailed = 2,  // the level plane is marked as rejected
  kOutOfMemory = 4,     // in the disparity estimate, or in the homography estimate, which marks as kEstimateFailed does
  kDisparityRejected = 5,
  kNoWorkBuffer = -1,  // out of memory for a plane of the pass itself, or for the disparity's last one
};

// Any flag but kForceDisparityRange also skips the estimate and keeps the maps and the colour image of the last pass.
constexpr uint32_t kSkipPostWarp = 1;          // the level plane keeps its content
constexpr uint32_t kForceDisparityRange = 16;  // search -30 to 89, whatever the estimate found

// Refines the calibrated rectification from feature matches while the context's estimate is pending, composes the
// maps, estimates disparity into the half-size level plane, and warps that into the level plane. The disparity range
// it leaves in the context holds at most 120 values.
RectifyStatus processStereoRectify(StereoRectifyContext* context, const PlanarImage* narrower, const PlanarImage* wider,
                                   uint32_t flags);

// Resamples the current narrower image into the context's colour image.
void remapWorkImage(StereoRectifyContext& context);

// Takes the half-size level plane through the rectified view into the level plane. Pixels that nothing reaches are 0.
RectifyStatus postWarp(StereoRectifyContext& context);

}  // namespace zelvorin::calib

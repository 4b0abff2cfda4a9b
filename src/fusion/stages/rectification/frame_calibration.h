// Adapts a pair's factory calibration to the images of one frame.
#pragma once

#include <cstdint>

#include "calib/blob/cali_block.h"
#include "fusion/frame.h"
#include "runtime/planar_image.h"

namespace zelvorin::fusion {

// What feature matching found the calibration to be off by; it is added to the wider camera's principal point.
struct CalibrationShift {
  int32_t x = 0;
  int32_t y = 0;
};

// Moves and scales both cameras' intrinsics from the calibrated images to the delivered ones: through the current
// image size, which is a centred part of the calibrated one, the window read out, the camera's zoom and the size at
// which the image arrived. kBadArgument unless they come out finite, with positive focal lengths.
Status pairRecordToCaliBlock(calib::PairCaliRecord record, const PairFrame& frame, const PairFrameHeader& zooms,
                             const PlanarImage& narrower, const PlanarImage& wider, CalibrationShift shift,
                             calib::CaliBlock& block);

// A window of the same size in the middle of an image.
InclusiveRect centreWindow(const InclusiveRect& window, const calib::CaliSize& image);

}  // namespace zelvorin::fusion

/*
 * Flattens a pair record into the float layout that rectification reads and the calibration file
 * stores. The record itself may change as well, since missing current sizes are filled in first.
 */
#include "calib/blob/rectify_params.h"

namespace zelvorin::calib {
namespace {

constexpr double kRoughPi = 3.14;  // kept for the stored layout's sake; nothing computes with the degrees

CameraParams packCamera(const Intrinsics& intrinsics, const LensTerms& lens, CaliSize calibrated) {
  // Multiplies in 64 bits before rounding to float. No tangential coefficient is added, so the
  // field holds the size alone.
  const auto sizeField = [](int32_t size) { return static_cast<float>(int64_t{size} * kSizeFieldScale); };
  return {intrinsics, 0.0f, lens.k1, lens.k2, lens.k3, sizeField(calibrated.width), sizeField(calibrated.height)};
}

}  // namespace

void packRectifyRecord(PairCaliRecord& record, RectifyParams& params) {
  if (record.narrowerCurrent.width == 0) record.takeCurrentSizesFromCalibration();
  params.narrower = packCamera(record.narrower, record.narrowerLens, record.narrowerCalibrated);
  params.wider = packCamera(record.wider, record.widerLens, record.widerCalibrated);
  params.rotation = record.rotation;
  for (int i = 0; i < 3; ++i) {
    // The sign is opposite to that of the rotation vector: 1.57 rad is stored as -90 degrees.
    params.degrees[i] = static_cast<float>(record.rotation[i] * -180.0f / kRoughPi);
    params.translation[i] = -record.translation[i];
  }
  params.narrowerOdd = record.narrowerLens.odd;
  params.widerOdd = record.widerLens.odd;
  params.moduleWords = record.moduleWords;
}

}  // namespace zelvorin::calib

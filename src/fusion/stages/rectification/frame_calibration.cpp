#include "fusion/stages/rectification/frame_calibration.h"

#include <cmath>

#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

// How far the delivered image's first pixel lies from the calibrated image's, along one axis. `shift` is that of the
// window from the middle.
float originOffset(int64_t calibrated, int32_t current, int64_t shift, float zoom) {
  const auto length = static_cast<float>(current);
  return static_cast<float>((calibrated - current) / 2 - shift) + 0.5f * (length - length / zoom);
}

struct Delivery {
  calib::CaliSize calibrated;
  calib::CaliSize current;
  float zoom = 1;
  int imageWidth = 0;
  int64_t shiftX = 0;
  int64_t shiftY = 0;
};

// False when the result is of no use.
bool adapt(calib::Intrinsics& camera, const Delivery& delivery) {
  const auto& [calibrated, current, zoom, imageWidth, shiftX, shiftY] = delivery;
  camera.cx -= originOffset(calibrated.width, current.width, shiftX, zoom);
  camera.cy -= originOffset(calibrated.height, current.height, shiftY, zoom);

  const float scale = zoom * static_cast<float>(imageWidth) / static_cast<float>(current.width);
  bool finite = true;
  for (float* value : {&camera.fx, &camera.fy, &camera.cx, &camera.cy}) {
    *value *= scale;
    finite = finite && std::isfinite(*value);
  }
  return finite && camera.fx > 0 && camera.fy > 0;
}

}  // namespace

Status pairRecordToCaliBlock(calib::PairCaliRecord record, const PairFrame& frame, const PairFrameHeader& zooms,
                             const PlanarImage& narrower, const PlanarImage& wider, CalibrationShift shift,
                             calib::CaliBlock& block) {
  // The principal point moves with an off-centre window, not against it.
  const InclusiveRect& window = frame.wider.cropRect;
  const int64_t shiftX = (int64_t{window.left} + window.right) / 2 - record.widerCurrent.width / 2 + shift.x;
  const int64_t shiftY = (int64_t{window.top} + window.bottom) / 2 - record.widerCurrent.height / 2 + shift.y;
  if (!adapt(record.wider,
             {record.widerCalibrated, record.widerCurrent, zooms.widerZoom, wider.width, shiftX, shiftY}) ||
      !adapt(record.narrower,
             {record.narrowerCalibrated, record.narrowerCurrent, zooms.narrowerZoom, narrower.width})) {
    return Status::kBadArgument;
  }

  // The size fields no longer hold, and the tangential terms that ride in them go too.
  for (calib::LensTerms* lens : {&record.widerLens, &record.narrowerLens}) lens->widthField = lens->heightField = 0;
  block = record.block();
  return Status::kOk;
}

InclusiveRect centreWindow(const InclusiveRect& window, const calib::CaliSize& image) {
  const int64_t halfWidth = (int64_t{window.right} + 1 - window.left) / 2;
  const int64_t halfHeight = (int64_t{window.bottom} + 1 - window.top) / 2;
  return {saturate<int32_t>(image.width / 2 - halfWidth), saturate<int32_t>(image.height / 2 - halfHeight),
          saturate<int32_t>(image.width / 2 + halfWidth), saturate<int32_t>(image.height / 2 + halfHeight)};
}

}  // namespace zelvorin::fusion

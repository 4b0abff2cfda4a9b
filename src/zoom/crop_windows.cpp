/*
 * Turns a requested view into one window per camera. measureZooms reads the request as a zoom on
 * the reference camera and zoomFactorChain lifts it to the ultra-wide scale, from which
 * computeInputCropRois divides back down to each camera. computeCropRoiOfRequest runs both steps
 * and keeps the outcome in the handle, so the handle's sizes and ratios must be set beforehand.
 * fovRatio supplies those ratios, one per camera pair, and the last two functions convert
 * rectangles and shifts between pixel grids.
 */
#include "zoom/crop_windows.h"

#include <algorithm>
#include <cmath>

#include "calib/blob/scale_ratio.h"
#include "fusion/zoom_segments.h"
#include "runtime/numeric.h"
#include "zoom/zoom_math.h"

namespace zelvorin::zoom {
namespace {

constexpr double kDegreesPerHalfAngleRadian = 114.59155;
constexpr float kFovNotGiven = 10;  // degrees, and anything less
constexpr int32_t kMaxImageWidth = 9999;

// NaN gives 1 too.
float atLeastOne(float value) { return value > 1 ? value : 1; }

// With all cameras present every pair contributes, and a later pair overwrites what an earlier one
// set for a shared camera; otherwise only pair 0 is read. The wider camera's width decides for
// both: outside 1 to 9999 the whole pair is passed over.
PerCamera<calib::CaliSize> currentImageSizes(const PerPair<calib::PairCaliRecord>& pairs, int cameraCount) {
  PerCamera<calib::CaliSize> sizes;
  for (int pair = 0; pair < (cameraCount == kCameraCount ? kPairCount : 1); ++pair) {
    const calib::PairCaliRecord& record = pairs[pair];
    if (record.widerCurrent.width < 1 || record.widerCurrent.width > kMaxImageWidth) continue;
    sizes[fusion::pairCameras[pair].wider] = record.widerCurrent;
    sizes[fusion::pairCameras[pair].narrower] = record.narrowerCurrent;
  }
  return sizes;
}

struct Span {
  int32_t begin;
  int32_t end;
};

// One axis of a window. Its start and length are even, so that it splits no chroma sample.
Span centredSpan(int64_t whole, float zoom, int32_t shift) {
  // For 4000 pixels at zoom 3, the length 1333 is cut to 1332, so the window runs from 1334 up to
  // but not including 2666. A shift of 101 gives a start of 1233, cut to 1232. The start is worked
  // out in 64 bits, so an extreme shift cannot overflow before it is clamped.
  const int64_t length = std::max(truncateTo(static_cast<float>(whole) / zoom) & ~1, 1);
  const int64_t begin = std::max<int64_t>(std::min((whole - length) / 2 - shift, whole), 0) & ~1;
  return {static_cast<int32_t>(begin), static_cast<int32_t>(std::min(begin + length, whole))};
}

}  // namespace

float fovRatio(calib::PairCaliRecord* record, float fovWider, float fovNarrower) {
  if (record != nullptr && record->wider.fx > 0 && record->narrower.fx > 0) {
    if (record->widerCurrent.width == 0 || record->narrowerCurrent.width == 0)
      record->takeCurrentSizesFromCalibration();
    const calib::CaliSize size = record->narrowerCalibrated;
    return atLeastOne(calib::calibratedScaleRatio(size.width / 2, size.height / 2, *record));
  }
  if (fovWider <= kFovNotGiven || fovNarrower <= 0) return 1;
  // The width seen grows with the tangent of half the angle, not with the angle: 120 and 80
  // degrees give 1.732 / 0.839, about 2.06, where the plain quotient would be 1.5.
  const auto halfWidthSeen = [](float fov) { return std::tan(fov / kDegreesPerHalfAngleRadian); };
  return atLeastOne(static_cast<float>(halfWidthSeen(fovWider) / halfWidthSeen(fovNarrower)));
}

Status zoomFactorChain(const PerCamera<float>& zooms, const PerPair<float>& ratios, const PerCamera<int32_t>& present,
                       int32_t referenceCamera, PerCamera<float>& out) {
  if (!isCamera(referenceCamera)) return Status::kBadArgument;
  float product = 1;
  if (referenceCamera != kUltraWide) {
    const int cameraCount = fusion::countPresent(present);
    if (cameraCount < 2) return Status::kOk;
    const fusion::ChainFactors factors = fusion::chainFactors(cameraCount, ratios);
    // A reference camera at index 1 takes one factor, one at index 2 takes two. With a single
    // factor of 2, a zoom of 1.5 becomes 3.
    for (int link = 0; link < referenceCamera; ++link) product *= factors[link];
    if (product < 1) return Status::kUnsupported;
  }
  for (int camera = 0; camera < kCameraCount; ++camera) {
    if (present[camera] > 0) out[camera] = product * zooms[camera];
  }
  return Status::kOk;
}

Status measureZooms(const Handle& handle, FrameRects rects, fusion::ZoomFrame& zooms) {
  zooms = {handle.fovRatios, handle.mappedFovRatios};
  for (int camera = 0; camera < kCameraCount; ++camera)
    zooms.camZoom[camera] = handle.zoomOn(camera, rects[1 + camera]);

  const float requested = remapZoomByMinView(handle.minViewRatio, handle.fovRatios[kUltraWideWide],
                                             handle.zoomOn(handle.referenceCamera, rects[0]));
  // All entries carry the same request, as only the ultra-wide one is read below. They start at
  // zero because the chain can return kOk without writing any, when fewer than two cameras are
  // present; mainZoom is then 0.
  PerCamera<float> chained = {};
  RETURN_IF_FAILED(fusionEngineZoomChain({requested, requested, requested}, handle.fovRatios, handle.fovDegrees,
                                         handle.referenceCamera, chained));
  zooms.mainZoom = chained[kUltraWide];
  return Status::kOk;
}

Status computeInputCropRois(const PerCamera<int32_t>& present, const PerPair<calib::PairCaliRecord>& pairs,
                            fusion::ZoomFrame zooms, const WindowShift& shift, CropRoiResult& result) {
  const int cameraCount = fusion::countPresent(present);
  if (cameraCount < 2) return Status::kUnsupported;
  const fusion::ChainFactors factors = fusion::chainFactors(cameraCount, zooms.fovRatios);
  const PerCamera<calib::CaliSize> sizes = currentImageSizes(pairs, cameraCount);

  for (int camera = 0; camera < kCameraCount; ++camera) {
    // Negated so that NaN is skipped too. camZoom only admits the camera; its window follows from
    // mainZoom.
    if (!(zooms.camZoom[camera] > 0)) continue;
    float zoom = fusion::mapZoomToSegment(cameraCount, zooms.fovRatios, zooms.mappedFovRatios, zooms.mainZoom);
    // With factors 2 and 2.5, a mapped zoom of 6 becomes 6, 3 and 1.2 on the three cameras. A
    // mapped zoom of 3 would leave 0.6 on the last, which is raised to 1, its full image.
    for (int link = 0; link < camera; ++link) zoom /= factors[link];
    zoom = atLeastOne(zoom);

    const WindowShift own = camera == shift.camera ? shift : WindowShift{};
    const Span columns = centredSpan(sizes[camera].width, zoom, own.x);
    const Span rows = centredSpan(sizes[camera].height, zoom, own.y);
    result.windows[camera] = {columns.begin, rows.begin, columns.end, rows.end};
    result.zooms[camera] = zoom;
  }
  return Status::kOk;
}

Status computeCropRoiOfRequest(Handle& handle, FrameRects rects, const WindowShift& shift) {
  fusion::ZoomFrame zooms;
  RETURN_IF_FAILED(measureZooms(handle, rects, zooms));
  // Cleared only once the zooms are known, so a failed measurement keeps the previous result.
  // Cameras skipped afterwards keep the cleared entries.
  handle.cropRoiResult = {};
  return fusionEngineCropRois(handle.fovDegrees, handle.pairCali, zooms, shift, handle.cropRoiResult);
}

CallerRect moveIntoCentredPart(const ImageSizeInfo& size, const CallerRect& rect, int32_t width, int32_t height) {
  // Half the margin lies on each side: for 2000 x 1500 inside 4000 x 3000, left 1200 becomes 200
  // and top 800 becomes 50. Corners outside the part are not clipped and may turn negative.
  const int64_t dx = (int64_t{size.imageWidth} - width) / 2;
  const int64_t dy = (int64_t{size.imageHeight} - height) / 2;
  return {saturate<int32_t>(rect.left - dx), saturate<int32_t>(rect.top - dy), saturate<int32_t>(rect.right - dx),
          saturate<int32_t>(rect.bottom - dy)};
}

Status convertShiftToImage(const ImageSizeInfo& size, int32_t& dx, int32_t& dy) {
  if (std::min({size.activeWidth, size.activeHeight, size.imageWidth, size.imageHeight}) == 0) {
    return Status::kBadArgument;
  }
  // Sensors bin by whole numbers. Only an image larger than the sensor, whose quotient would be 0, takes a fraction.
  auto binning = static_cast<float>(std::min(size.activeWidth / size.imageWidth, size.activeHeight / size.imageHeight));
  if (binning == 0) {
    binning = std::min(static_cast<float>(size.activeWidth) / static_cast<float>(size.imageWidth),
                       static_cast<float>(size.activeHeight) / static_cast<float>(size.imageHeight));
  }
  // With 8000 x 6000 active pixels and a 3840 x 2160 image both quotients are 2, so a shift of 101
  // becomes 50. With 4000 x 3000 and an 8000 x 6000 image the binning is 0.5, and 100 becomes 200.
  dx = truncateTo(static_cast<float>(dx) / binning);
  dy = truncateTo(static_cast<float>(dy) / binning);
  return Status::kOk;
}

}  // namespace zelvorin::zoom

/*
 * Fills a handle in two stages. initializeHandle checks and stores the cameras, unpacks and copies
 * the calibrations, and creates the engine; setImageSize then combines the image sizes with those
 * fields of view and calibrations into the pair ratios, so it has to come second. zoomOn depends
 * on the sizes from that second stage. readCalibratedSizes needs no handle and only reports what
 * the blobs contain.
 */
#include "zoom/handle.h"

#include <algorithm>

#include "calib/blob/unpack.h"
#include "runtime/numeric.h"
#include "zoom/crop_windows.h"
#include "zoom/zoom_math.h"

namespace zelvorin::zoom {
namespace {

bool isGiven(const CaliBlob& blob) { return blob.data != nullptr && blob.size >= 1; }

Status unpack(const CaliBlob& blob, calib::PairCaliRecord& record) {
  const calib::CaliBlob bytes = {blob.data, blob.size};
  return static_cast<Status>(calib::unpackCaliBlob(&bytes, &record, calib::kModuleBlobType));
}

Status acceptCameras(Handle& handle, const InitParam& param) {
  handle.referenceCamera = param.referenceCamera;
  handle.fov = {param.fovUltraWide, param.fovWide, param.fovTele};
  handle.cameraIds = {param.cameraIdUltraWide, param.cameraIdWide, param.cameraIdTele};
  for (int camera = 0; camera < kCameraCount; ++camera) {
    const float fov = handle.fov[camera];
    // Fields of view must be above 0 and may not grow from ultra-wide to tele: 120, 80, 80 passes,
    // 80, 120, 30 does not. The negated test rejects NaN as well.
    if (!(fov > 0) || (camera > 0 && fov > handle.fov[camera - 1])) return Status::kBadArgument;
    handle.cameraPresent[camera] = 1;
    handle.fovDegrees[camera] = truncateTo(fov);
  }
  return Status::kOk;
}

// Every failure here counts as a bad argument, even a lack of memory.
Status acceptCalibrations(Handle& handle, const InitParam& param) {
  // The order is that of the pair index, which caliBlobs, pairCali and the ratios share.
  const PerPair<CaliBlob> blobs = {{{param.caliBlobUwW, param.caliBlobUwWSize},
                                    {param.caliBlobUwT, param.caliBlobUwTSize},
                                    {param.caliBlobWT, param.caliBlobWTSize}}};
  if (std::none_of(blobs.begin(), blobs.end(), isGiven)) return Status::kBadArgument;
  for (int pair = 0; pair < kPairCount; ++pair) {
    const CaliBlob& blob = blobs[pair];
    if (!isGiven(blob)) continue;
    Buffer<uint8_t>& copy = handle.caliBlobs[pair];
    // Unpacking comes first, so a blob that cannot be unpacked leaves no copy. The copy keeps the
    // original bytes, which the dump writes out again.
    if (failed(unpack(blob, handle.pairCali[pair])) || failed(copy.allocate(blob.size))) return Status::kBadArgument;
    std::copy_n(static_cast<const uint8_t*>(blob.data), blob.size, copy.begin());
  }
  return Status::kOk;
}

calib::CaliSize imageSizeOf(const ImageSizeInfo& info) {
  return {static_cast<int32_t>(info.imageWidth), static_cast<int32_t>(info.imageHeight)};
}

uint64_t packSize(const calib::CaliSize& size) {
  // Width in the low half, height in the high half: 4000 x 3000 gives 0x00000BB800000FA0. The
  // casts to uint32_t keep a negative width from spreading its sign into the height.
  return static_cast<uint32_t>(size.width) | uint64_t{static_cast<uint32_t>(size.height)} << 32;
}

}  // namespace

float Handle::zoomOn(int camera, const CallerRect& rect) const {
  return zoomOfRect(sizes[camera].activeWidth, sizes[camera].activeHeight, rect);
}

Status initializeHandle(Handle& handle, const InitParam& param) {
  RETURN_IF_FAILED(acceptCameras(handle, param));
  RETURN_IF_FAILED(acceptCalibrations(handle, param));
  fusion::FusionEngine* engine = nullptr;
  RETURN_IF_FAILED(
      fusion::createFusionEngine(&engine, {kHeap, fusion::kEnginePoolSize, std::to_array(param.engineParam)}));
  // From here the handle owns the engine. It is created last, so rejected parameters never get as
  // far as building one.
  handle.engine.reset(engine);
  return Status::kOk;
}

void setImageSize(Handle& handle, std::span<const ImageSizeInfo, kCameraCount> sizes, uint32_t mode) {
  handle.zoomMode = mode;
  std::copy(sizes.begin(), sizes.end(), handle.sizes.begin());
  for (int pair = 0; pair < kPairCount; ++pair) {
    const auto [narrower, wider] = fusion::pairCameras[pair];
    calib::PairCaliRecord& record = handle.pairCali[pair];
    // Stored even for a pair without calibration, since the crop windows take their image sizes
    // from these records. This must precede the ratio, which replaces the sizes of a calibrated
    // record when a width is 0.
    record.widerCurrent = imageSizeOf(sizes[wider]);
    record.narrowerCurrent = imageSizeOf(sizes[narrower]);
    handle.fovRatios[pair] = engineSetFovRatio(handle.hasCalibration(pair) ? &record : nullptr,
                                               handle.fovDegrees[narrower], handle.fovDegrees[wider]);
  }
  // Each call puts the mapped ratios back to the plain ones.
  handle.mappedFovRatios = handle.fovRatios;
}

Status readCalibratedSizes(std::span<const CaliBlob, kPairCount> blobs, std::span<uint64_t, 2 * kPairCount> sizes) {
  if (std::none_of(blobs.begin(), blobs.end(), isGiven)) return Status::kFailed;
  PerPair<calib::PairCaliRecord> records;
  for (int pair = 0; pair < kPairCount; ++pair) {
    // All blobs are unpacked before the first size is written, so a failure leaves the output
    // untouched. A pair without a blob reports the sizes of a fresh record.
    if (isGiven(blobs[pair])) RETURN_IF_FAILED(unpack(blobs[pair], records[pair]));
  }
  for (int pair = 0; pair < kPairCount; ++pair) {
    // Two entries per pair, narrower camera first: pair 1 fills entries 2 and 3.
    sizes[2 * pair] = packSize(records[pair].narrowerCalibrated);
    sizes[2 * pair + 1] = packSize(records[pair].widerCalibrated);
  }
  return Status::kOk;
}

}  // namespace zelvorin::zoom

// Everything that the library keeps between two calls.
#pragma once

#include <array>
#include <cstdint>

#include "calib/blob/cali_block.h"
#include "fusion/engine.h"
#include "zoom/caller_records.h"
#include "zoom/pass_through.h"

namespace zelvorin::zoom {

// The crops that a sensor supports, and the zoom of each.
struct ZoomTables {
  Buffer<CallerRect> rects;
  Buffer<float> zooms;
};

struct ZoomValResult {
  CallerRect request = {};
  PerCamera<CallerRect> crops = {};
};

struct CropRoiResult {
  PerCamera<CallerRect> windows = {};  // right and bottom exclusive
  PerCamera<float> zooms = {};
};

constexpr size_t kMaxDumpFolderLength = 255;

struct Handle {
  fusion::OwnedEngine engine;

  // Fixed at creation.
  int32_t referenceCamera = 0;  // as the caller gave it: test it with isCamera
  PerCamera<float> fov = {};
  PerCamera<int32_t> fovDegrees = {};  // truncated; the engine counts a camera below one degree as absent
  PerCamera<int32_t> cameraPresent = {};
  PerCamera<uint32_t> cameraIds = {};
  PerPair<Buffer<uint8_t>> caliBlobs;  // empty for a pair without a calibration, whose record stays zero
  PerPair<calib::PairCaliRecord> pairCali;

  // From the setters.
  uint32_t zoomMode = 0;
  PerCamera<ImageSizeInfo> sizes = {};
  PerPair<float> fovRatios = {};
  PerPair<float> mappedFovRatios = {};
  float minViewRatio = 0;
  PerCamera<ZoomTables> installedTables;
  PerCamera<ZoomTables> generatedTables;
  uint64_t dumpFlag = 0;
  std::array<char, kMaxDumpFolderLength + 1> dumpFolder = {};

  // What the results of the queries point to.
  PerCamera<ZoomList> generatedLists = {};
  ZoomValResult zoomValResult;
  CropRoiResult cropRoiResult;

  // Rebuilt for every frame.
  fusion::ZoomFrame zoomFrame;
  fusion::FrameParamCopy frameCopy;

  // Two paths that no exported function switches on.
  bool passThroughFlag = false;
  FovEdgeCache fovEdgeCache;
  bool cachedWideFlag = false;
  WideImageCache cachedWide;

  bool hasCalibration(int pair) const { return !caliBlobs[pair].empty(); }

  // The zoom of a rectangle in a camera's active pixels.
  float zoomOn(int camera, const CallerRect& rect) const;
};

// Checks the parameters, unpacks the calibrations and creates the engine. After a failure, destroy the handle.
Status initializeHandle(Handle& handle, const InitParam& param);

void setImageSize(Handle& handle, std::span<const ImageSizeInfo, kCameraCount> sizes, uint32_t mode);

// For each pair the calibrated size of its narrower camera, then that of its wider one.
Status readCalibratedSizes(std::span<const CaliBlob, kPairCount> blobs, std::span<uint64_t, 2 * kPairCount> sizes);

}  // namespace zelvorin::zoom

// The type that the public header leaves opaque.
struct ZoomFusionHandle : zelvorin::zoom::Handle {};

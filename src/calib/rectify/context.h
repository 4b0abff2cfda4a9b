// Everything that the rectification of one camera pair needs. A context serves one thread at a time.
//
// Three geometries meet here. The work image is the narrower image shrunk by an integer factor. The rectified view,
// about as large, is common to both cameras. The scaled view is the rectified one after the correction by the frame's
// homographies, shrunk across the baseline; disparity is estimated there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "calib/blob/rectify_params.h"
#include "calib/disparity/disparity.h"
#include "calib/math/mat3.h"
#include "calib/rectify/float_maps.h"
#include "runtime/planar_image.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

enum class RectifyMode : int32_t {
  kTemporal = 0,  // small work images; the best estimate and the disparity are carried from run to run
  kPerFrame = 1,  // every run stands alone
};

// The correction measured on top of the calibrated rectification.
struct HomographyEstimate {
  Mat3d narrower = mat3Identity();
  Mat3d wider = mat3Identity();
  Mat3d narrowerInverse = mat3Identity();
  Mat3d widerInverse = mat3Identity();
  // How much larger the scene is in the wider camera's rectified view, along and across the baseline.
  float ratioAlong = 1;
  float ratioAcross = 1;

  void updateInverses() {
    narrowerInverse = mat3Inverse(narrower);
    widerInverse = mat3Inverse(wider);
  }
};

// No pass searches more disparities.
constexpr int kMaxRangeCount = 120;
// Nor does one of the per-frame mode search fewer.
constexpr int kMinPerFrameRangeCount = 30;

// The best fit of the temporal mode; until there is one, the calibration as it stands.
struct SavedEstimate {
  HomographyEstimate estimate;
  int minDisparity = -20;
  int maxDisparity = 20;
};

struct RectifyCamera {
  Size imageSize;
  const PlanarImage* image = nullptr;  // of the current run
  FloatMaps rectifyMaps;               // from the rectified view to the image
  Plane<uint8_t> validity;             // 255 where those sample inside the image
  FloatMaps compositeMaps;             // from the scaled view to the image
  // From a pixel of the scaled view to each pixel of its 5 x 5 census window, row by row.
  std::array<int32_t, 25> censusOffsets = {};
};

// Where matches were found on the sparse grid of the rectified view, and the low bytes of their disparities.
struct DisparitySeeds {
  Plane<uint8_t> mask;
  Plane<uint8_t> disparity;
};

struct StereoRectifyContext {
  explicit StereoRectifyContext(MemHandle manager) : mem(manager), history(manager), workBuffer(manager) {}

  MemHandle mem;
  RectifyMode mode = RectifyMode::kPerFrame;
  CaliBlock block;
  RectifyParams params;

  int workTarget = 0;
  int shrinkFactor = 1;
  Size workSize;
  Size rectifiedSize;
  Size scaledSize;
  float scaleX = 1;  // from the rectified view to the scaled one
  float scaleY = 1;

  RectifyCamera narrower;
  RectifyCamera wider;
  FloatMaps undistortMaps;  // from the rectified view to the work image

  // Once the composite maps are built, the homographies lead from the rectified view to the scaled one.
  HomographyEstimate estimate;
  bool estimatePending = true;
  bool compositeMapsBuilt = false;
  float bestError = 100000;  // RMS in pixels
  SavedEstimate saved;

  DisparitySearch search;  // the grid, the range and the orientation code
  DisparitySeeds seeds;
  DisparityHistory history;
  PlanarImage colorImage;      // the narrower image in the scaled view, three bytes a pixel
  PlanarImage regionImage;     // of the sparse grid
  PlanarImage halfLevelPlane;  // disparity levels in the scaled view
  PlanarImage levelPlane;      // disparity levels in the work image

  Buffer<float> workBuffer;  // holds every plane above; none has padding
  OwnedTaskPool pool;        // null when a ThreadCache serves instead, or no threads could be had
};

constexpr char kCalibrationFilePath[] = "/storage/emulated/0/dual_cal1.bin";

// Reads a RectifyParams record of at most 220 bytes; the words that a short file lacks, and the odd-order terms, are 0.
// False when the file is missing or longer.
bool readCalibrationFile(const char* path, CaliBlock& block);

// Clears the caller's pointer. A null pointer or context is ignored.
void destroyStereoRectifyContext(StereoRectifyContext** context);

struct RectifyContextDeleter {
  void operator()(StereoRectifyContext* context) const { destroyStereoRectifyContext(&context); }
};
using OwnedRectifyContext = std::unique_ptr<StereoRectifyContext, RectifyContextDeleter>;

// Builds the calibrated maps from `block`, or from the calibration file when that is null. The work image is at most
// `target` pixels a side (400 in the temporal mode). `orientation` is 0 or 2 for a horizontal baseline, 1 or 3 for a
// vertical one. The scaled view stays empty until setRectifyWorkSize is called.
//
// Null when a side of the narrower image lies outside 9 to 16000, the mode or the orientation is unknown, the file is
// refused, memory runs out, or the calibration gives a rectified side below 8 or above four times the work side.
StereoRectifyContext* createStereoRectifyContext(MemHandle mem, Size narrower, Size wider, int target, RectifyMode mode,
                                                 int orientation, const CaliBlock* block);

// The same, for a caller that needs to know why there is no context: kBadArgument for a size, mode or orientation that
// it refuses, kUnsupported for a calibration that it refuses, kOutOfMemory when memory runs out.
Status makeStereoRectifyContext(MemHandle mem, Size narrower, Size wider, int target, RectifyMode mode, int orientation,
                                const CaliBlock* block, OwnedRectifyContext& context);

// Sizes the scaled view for an orientation code. Codes outside 0 to 3 change nothing.
void setRectifyWorkSize(StereoRectifyContext& context, int orientation);

// Loads `block`, unless it is null, and rebuilds the rectify, validity and undistort maps. All sizes stay.
StereoRectifyContext& updateCalibrationBlock(StereoRectifyContext& context, const CaliBlock* block);

inline const PlanarImage& getRectifyLevelPlane(const StereoRectifyContext& c) { return c.levelPlane; }
inline const PlanarImage& getRectifyHalfLevelPlane(const StereoRectifyContext& c) { return c.halfLevelPlane; }
inline Plane<uint8_t> getRectifyValidity(const StereoRectifyContext& c) { return c.narrower.validity; }
inline int getRectifyMaxDisparity(const StereoRectifyContext& c) { return c.search.maxDisparity; }
inline int getRectifyMinDisparity(const StereoRectifyContext& c) { return c.search.minDisparity; }
// "Main" is the narrower camera and "aux" the wider one.
inline Plane<const float> getMainCompositeMapX(const StereoRectifyContext& c) { return c.narrower.compositeMaps.x; }
inline Plane<const float> getMainCompositeMapY(const StereoRectifyContext& c) { return c.narrower.compositeMaps.y; }
inline Plane<const float> getAuxCompositeMapX(const StereoRectifyContext& c) { return c.wider.compositeMaps.x; }
inline Plane<const float> getAuxCompositeMapY(const StereoRectifyContext& c) { return c.wider.compositeMaps.y; }
inline Plane<const float> getAuxRectifyMapX(const StereoRectifyContext& c) { return c.wider.rectifyMaps.x; }
inline Plane<const float> getAuxRectifyMapY(const StereoRectifyContext& c) { return c.wider.rectifyMaps.y; }
inline int getRectifyWorkWidth(const StereoRectifyContext& c) { return c.workSize.width; }
inline int getRectifyWorkHeight(const StereoRectifyContext& c) { return c.workSize.height; }
inline int getRectifiedWidth(const StereoRectifyContext& c) { return c.rectifiedSize.width; }
inline int getRectifiedHeight(const StereoRectifyContext& c) { return c.rectifiedSize.height; }
// The scale across the baseline.
inline float getRectifyScale(const StereoRectifyContext& c) { return c.search.alongColumns() ? c.scaleX : c.scaleY; }

}  // namespace zelvorin::calib

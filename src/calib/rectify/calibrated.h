// Calibrated rectification: from a pair's factory calibration to a common view in which the baseline runs along the
// rows or the columns. The view has the narrower camera's focal lengths, scaled to the work size.
//
// Every operation first treats translation components of up to 0.05 as zero; those that take the calibration by
// writable reference leave that change in it.
#pragma once

#include <array>
#include <cstdint>

#include "calib/blob/rectify_params.h"
#include "calib/rectify/lens_maps.h"

namespace zelvorin::calib {

// The size of the rectified view for the narrower camera's work size: multiples of 8. A wild calibration gives any
// size, negative ones included.
Size stereoRectify(const RectifyParams& params, Size work);

// Where the corners of the narrower camera's calibrated image land in the undistorted wider image for a scene at
// infinity, clockwise from the top left.
std::array<Point2f, 4> stereoRectifyRecord(RectifyParams& params);

// The narrower camera at work size, and its rectified view.
struct RectifyResult {
  Intrinsics work;
  float workSkew = 0;
  Intrinsics rectified;
  float rectifiedSkew = 0;
  ProjectionDistortion lens;
  Mat3f rotation = {};
  Size workSize;
  // ViewMode::kUnrectified leaves these two alone.
  int32_t verticalBaseline = 0;
  float widerRollDegrees = 0;
};
static_assert(sizeof(RectifyResult) == 31 * 4);

enum class ViewMode : int32_t {
  kCentredOnCorners = 0,  // the mean of the narrower image's corners stays at the centre of the work image
  kUnrectified = 1,       // both views look along the narrower camera's own axis
  kCentredOnAxis = 2,     // the common axis passes through the centre of the rectified view
};

struct PairSizes {
  Size narrower;  // of the images now delivered
  Size wider;
  Size narrowerWork;
  Size widerWork;
  Size rectified;
};

struct RectifiedViews {
  RotatedView narrower;
  RotatedView wider;
};

// Also moves the principal points in `params` from the calibrated images to their centred crops of the current sizes.
// An unknown mode gives projections of zeros.
RectifiedViews stereoRectifyWithMaps(RectifyParams& params, const PairSizes& sizes, ViewMode mode,
                                     RectifyResult& result);

// The maps from the rectified view to one camera's image, and where they sample inside it.
struct CameraMaps {
  Size imageSize;
  FloatMaps maps;
  Plane<uint8_t> validity;
};

// Fills both cameras' planes. The narrower camera's maps give the size of the view.
RectifyResult createRectifyMapPair(const RectifyParams& params, Size work, const CameraMaps& narrower,
                                   const CameraMaps& wider);

// Fills the maps from the rectified view to the narrower camera's work image.
void createUndistortMap(const RectifyResult& result, FloatMaps maps);

}  // namespace zelvorin::calib

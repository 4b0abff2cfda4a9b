// Measures how far a pair has drifted from its calibration, on the calibrated rectified images of the frame. In the
// matches here x runs along the baseline, so for a vertical one their coordinates are swapped.
#pragma once

#include <cstdint>
#include <span>

#include "calib/rectify/context.h"
#include "calib/rectify/epipolar_model.h"

namespace zelvorin::calib {

// Writes the context's homographies, scale ratios, disparity range and seeds. kOk when they are usable, kFailed when
// they are not, and kOutOfMemory when memory ran out before they were settled. The estimate stops being pending when
// the calibration proves good enough, and in the temporal mode after any accepted fit.
Status estimateRectifyHomography(StereoRectifyContext& context, Plane<const uint8_t> narrower,
                                 Plane<const uint8_t> wider);

// The same from matches between the two rectified views, which it reorders and rewrites.
Status estimateFromMatches(StereoRectifyContext& context, std::span<RectMatch> matches);

// Sets `mask`, zeroed by the caller, to 1 for the pairs within a pixel of the best model y2 = a x1 + b y1 + c. The same
// input always gives the same mask.
Status ransacEstimate(MemHandle mem, std::span<const Point2d> first, std::span<const Point2d> second,
                      std::span<uint8_t> mask);

// Sets the range of `search` to where disparities cluster, with a margin, and to at most 120 values; an end without a
// cluster keeps its value. `width` is that of the view. Each match inside the grid also leaves a seed.
Status matchDisparityRange(MemHandle mem, std::span<const RectMatch> matches, int width, DisparitySearch& search,
                           const DisparitySeeds& seeds);

// The same after mapping the points through their homographies. The lower end needs a cluster twice as large.
Status warpedMatchDisparityRange(MemHandle mem, std::span<const RectMatch> matches, const Mat3d& first,
                                 const Mat3d& second, int width, DisparitySearch& search, const DisparitySeeds& seeds);

}  // namespace zelvorin::calib

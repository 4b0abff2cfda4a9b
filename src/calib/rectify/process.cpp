/*
 * Runs a pass whose state lives in the context. While an estimate is pending, both images are
 * resampled to gray, homographies are estimated from them, and these are merged with the
 * calibrated maps into composite maps. The composite maps feed the colour image and the disparity
 * search, which fills the half-size level plane. The last step carries that plane back through the
 * rectified view. Later passes can reuse the maps and the colour image.
 */
#include "calib/rectify/process.h"

#include <algorithm>

#include "calib/rectify/homography_estimate.h"
#include "calib/rectify/homography_warp.h"
#include "calib/rectify/remap.h"
#include "runtime/stage_marks.h"

namespace zelvorin::calib {
namespace {

constexpr int kForcedMinDisparity = -30;

// Two gray images of the rectified view in one block.
class ViewPair {
 public:
  explicit ViewPair(MemHandle mem) : pixels_(mem) {}

  // One allocation of double height serves both images, so there is a single failure to handle.
  // For a view 480 rows high it has 960 rows, and image 1 begins at row 480.
  RectifyStatus allocate(Size view) {
    return failed(pixels_.allocate(view.width, 2 * view.height)) ? RectifyStatus::kNoWorkBuffer : RectifyStatus::kOk;
  }
  Plane<uint8_t> operator[](int index) {
    const int height = pixels_.height() / 2;
    return {pixels_.row(index * height), pixels_.width(), height};
  }

 private:
  PlaneBuffer<uint8_t> pixels_;
};

// RGB and BGR keep their channel order; other formats, gray included, become YUV24. Either way a
// pixel takes three bytes, as remapColorBands writes them.
uint32_t workFormat(uint32_t format) {
  return format == ZQ_COLOR_FMT_BGR24 || format == ZQ_COLOR_FMT_RGB24 ? format : ZQ_COLOR_FMT_YUV24;
}

// Only the maximum moves. With a minimum of -10 and a count of 150, the count is cut to 120 and
// the maximum becomes -10 + 120 - 1 = 109. The per-frame lower bound is applied last.
void limitRange(DisparitySearch& search, RectifyMode mode) {
  int count = std::min(search.count(), kMaxRangeCount);
  if (mode == RectifyMode::kPerFrame) count = std::max(count, kMinPerFrameRangeCount);
  search.maxDisparity = search.minDisparity + count - 1;
}

// Must run once per estimate: buildRectifyMaps overwrites each homography with the whole way to
// the scaled view, so a second run would apply the scaling again.
void composeMaps(StereoRectifyContext& context) {
  HomographyEstimate& estimate = context.estimate;
  TaskPool* pool = context.pool.get();
  ViewScaling scaling{context.search.alongColumns(), context.scaleX, context.scaleY};
  buildRectifyMaps(context.narrower.rectifyMaps, context.narrower.compositeMaps, estimate.narrower, scaling, pool);
  // Set only after the narrower maps are built, since both calls share `scaling` and the extra
  // factors belong to the wider camera. A ratio of 1.25 gives a factor of 0.8.
  scaling.extraAlong = 1 / estimate.ratioAlong;
  scaling.extraAcross = 1 / estimate.ratioAcross;
  buildRectifyMaps(context.wider.rectifyMaps, context.wider.compositeMaps, estimate.wider, scaling, pool);
  // The inverses have to follow both calls above, which change the homographies.
  estimate.updateInverses();
  context.compositeMapsBuilt = true;
}

RectifyStatus refineRectification(StereoRectifyContext& context) {
  markStage("rectified views");
  ViewPair gray(context.mem);
  RETURN_IF_FAILED(gray.allocate(context.rectifiedSize));
  remapBoxBands(*context.narrower.image, gray[0], context.narrower.rectifyMaps, context.pool.get());
  remapBoxBands(*context.wider.image, gray[1], context.wider.rectifyMaps, context.pool.get());
  markStage("features and homographies");
  if (const Status estimate = estimateRectifyHomography(context, gray[0], gray[1]); failed(estimate)) {
    // The pass ends here, before the steps that would write levels, so the plane itself has to
    // show the rejection.
    markRejected(context.levelPlane.luma());
    return estimate == Status::kOutOfMemory ? RectifyStatus::kOutOfMemory : RectifyStatus::kEstimateFailed;
  }
  markStage("scaled views");
  limitRange(context.search, context.mode);
  composeMaps(context);
  return RectifyStatus::kOk;
}

// A pass that skips the estimate before any has succeeded must not read what nothing has written.
void blankScaledView(StereoRectifyContext& context) {
  for (const FloatMaps& maps : {context.narrower.compositeMaps, context.wider.compositeMaps}) {
    fillPlane(maps.x, 0);
    fillPlane(maps.y, 0);
  }
  // Three bytes per pixel, written as one run, which relies on rows without padding between them.
  std::fill_n(context.colorImage.plane[0], 3 * context.scaledSize.area(), 0);
}

RectifyStatus estimateLevels(StereoRectifyContext& context) {
  markStage("disparity");
  const auto viewOf = [](const RectifyCamera& c) {
    return DisparityView{c.image, c.compositeMaps.x.data, c.compositeMaps.y.data};
  };
  // The history is handed over in temporal mode only; in other modes the pointer is null.
  const DisparityStatus status =
      estimateDisparity({.mem = context.mem,
                         .pool = context.pool.get(),
                         .first = viewOf(context.narrower),
                         .second = viewOf(context.wider),
                         .color = context.colorImage.plane[0],
                         .search = context.search,
                         .history = context.mode == RectifyMode::kTemporal ? &context.history : nullptr,
                         .estimatePending = context.estimatePending,
                         .levels = context.halfLevelPlane.luma(),
                         .output = context.levelPlane.luma(),
                         .regionImage = &context.regionImage});
  return static_cast<RectifyStatus>(status);  // the codes are the same
}

}  // namespace

RectifyStatus processStereoRectify(StereoRectifyContext* context, const PlanarImage* narrower, const PlanarImage* wider,
                                   uint32_t flags) {
  if (context == nullptr || narrower == nullptr || wider == nullptr) return RectifyStatus::kBadInput;
  if (narrower->format != wider->format || !canRemap(*narrower) || !canRemap(*wider)) return RectifyStatus::kBadInput;
  // The context keeps these pointers without copying the pixels, so both images must outlive every
  // use of them through the context.
  context->narrower.image = narrower;
  context->wider.image = wider;

  // Flags 0 and 16 enter this branch, while 1 and 17 do not. The estimate goes first because the
  // colour image is sampled through the composite maps it renews.
  if ((flags & ~kForceDisparityRange) == 0) {
    if (context->estimatePending) RETURN_IF_FAILED(refineRectification(*context));
    remapWorkImage(*context);
  } else if (!context->compositeMapsBuilt) {
    blankScaledView(*context);
  }
  // Comes after the refinement, whose limitRange sets the same maximum. The result is -30 + 120 -
  // 1 = 89, and it stays in the context after the pass.
  if ((flags & kForceDisparityRange) != 0) {
    context->search.minDisparity = kForcedMinDisparity;
    context->search.maxDisparity = kForcedMinDisparity + kMaxRangeCount - 1;
  }
  RETURN_IF_FAILED(estimateLevels(*context));
  return (flags & kSkipPostWarp) != 0 ? RectifyStatus::kOk : postWarp(*context);
}

void remapWorkImage(StereoRectifyContext& context) {
  const RectifyCamera& camera = context.narrower;
  context.colorImage.format = workFormat(camera.image->format);
  remapColorBands(*camera.image, context.colorImage, camera.compositeMaps, context.pool.get());
}

RectifyStatus postWarp(StereoRectifyContext& context) {
  markStage("level warp");
  ViewPair levels(kHeap);
  RETURN_IF_FAILED(levels.allocate(context.rectifiedSize));
  // The homography already leads from the rectified view to the scaled one, as composeMaps left
  // it, which is the destination-to-source direction this warp expects. Without a fill, pixels
  // outside take values from near the edge.
  warpByHomography(context.halfLevelPlane.luma(), levels[0], context.estimate.narrower, {}, context.pool.get());
  // Needs a second plane, because strips of the result are written while other threads may still
  // read the source.
  if (failed(forwardWarpAverage(levels[0], levels[1], context.undistortMaps, context.pool.get()))) {
    return RectifyStatus::kNoWorkBuffer;
  }
  // The rectified view can be a little smaller than the work image.
  const Plane<uint8_t> out = context.levelPlane.luma();
  const ImageRect overlap = clipTo(levels[1].bounds(), out.bounds());
  // Clearing has to precede the copy. If the view is 638 x 478 and the plane 640 x 480, the last
  // two columns and rows stay 0.
  if (overlap != out.bounds()) fillPlane(out, 0);
  copyPlane(levels[1], out.crop(overlap));
  return RectifyStatus::kOk;
}

}  // namespace zelvorin::calib

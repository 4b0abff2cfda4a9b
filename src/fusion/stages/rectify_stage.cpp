/*
 * Aligns the narrower camera's image with the wider one and leaves a first flow between them in
 * the engine. `rectifyStage` drives one `Rectification` through a fixed order: context from the
 * calibration, refinement at high zoom, disparity, crop, flow. A later step reads what earlier
 * ones left in `context_`, `coding_` and `view_`, so they cannot be swapped. A worker warps the
 * disparity levels while the main thread goes on, and `writeFlow` joins it before it uses them.
 * `trimFlow` comes last: it cuts the valid rectangle down and turns away a pair whose flow covers
 * too little.
 */
#include "fusion/stages/rectify_stage.h"

#include <algorithm>

#include "align/features/calibration_shift.h"
#include "align/resize/digital_zoom.h"
#include "align/resize/downscale.h"
#include "align/resize/map_resize.h"
#include "align/warp/flow_remap.h"
#include "calib/rectify/process.h"
#include "fusion/stages/rectification/common_view.h"
#include "fusion/stages/rectification/disparity_levels.h"
#include "fusion/stages/rectification/displacement_field.h"
#include "fusion/stages/rectification/frame_calibration.h"
#include "runtime/stage_marks.h"

namespace zelvorin::fusion {
namespace {

// The longest side at which disparity is estimated. Soft texture has nothing to gain from the larger one.
constexpr int kWorkTarget = 1100;
constexpr int kSoftWorkTarget = 800;

constexpr int kFieldBorder = 4;
// The flow must be valid on at least this part of each side.
constexpr int kLeastValidShare = 5;

calib::Size sizeOf(const PlanarImage& image) { return {image.width, image.height}; }

// The pass says where it ran out of memory, the engine only that it did.
Status statusOf(calib::RectifyStatus status) {
  // The cast below passes codes on by number, so the two enums must agree. kNoWorkBuffer is
  // translated by hand instead.
  static_assert(static_cast<int32_t>(calib::RectifyStatus::kOutOfMemory) == static_cast<int32_t>(Status::kOutOfMemory));
  return status == calib::RectifyStatus::kNoWorkBuffer ? Status::kOutOfMemory : static_cast<Status>(status);
}

float ratioOf(int length, int other) { return static_cast<float>(length) / static_cast<float>(other); }

// One run of the stage. Its threads are declared last, so an early return joins them before it frees anything.
class Rectification {
 public:
  Rectification(FusionEngine& engine, const PairFrameHeader& zooms, const PlanarImage& narrower,
                const PlanarImage& wider)
      : engine_(engine), zooms_(zooms), narrower_(narrower), wider_(wider) {}

  Status createContext() {
    calib::CaliBlock block;
    RETURN_IF_FAILED(calibrationFor({}, block));
    const int target = engine_.frameClass == kSoftlyTextured ? kSoftWorkTarget : kWorkTarget;
    return calib::makeStereoRectifyContext(kHeap, sizeOf(narrower_), sizeOf(wider_), target,
                                           calib::RectifyMode::kPerFrame, contextOrientation(), &block, context_);
  }

  // The measured shift replaces that of an off-centre window.
  Status refineCalibration() {
    ImageRect overlap;
    RETURN_IF_FAILED(rectifiedValidRect({getAuxRectifyMapX(*context_), getAuxRectifyMapY(*context_)},
                                        getRectifyValidity(*context_), sizeOf(wider_), overlap));
    CalibrationShift shift;
    RETURN_IF_FAILED(align::refineCalibrationFromMatches(narrower_, wider_, overlap, getRectifyWorkWidth(*context_),
                                                         getRectifyWorkHeight(*context_), shift.x, shift.y));
    // `window` refers to the engine's own frame, which `calibrationFor` reads. So it must be
    // centred before the second block is built, or the measured shift would come on top of the
    // off-centre window. Later readers of the frame see the centred window too.
    InclusiveRect& window = engine_.frame.wider.cropRect;
    window = centreWindow(window, engine_.caliCopy.widerCurrent);

    calib::CaliBlock block;
    RETURN_IF_FAILED(calibrationFor(shift, block));
    updateCalibrationBlock(*context_, &block);
    return Status::kOk;
  }

  Status estimateDisparity() {
    setRectifyWorkSize(*context_, contextOrientation());
    RETURN_IF_FAILED(statusOf(calib::processStereoRectify(context_.get(), &narrower_, &wider_, 0)));

    const int minDisparity = getRectifyMinDisparity(*context_);
    // `coding_` ties levels to disparities: a disparity is level / step plus the least one. With a
    // step of 4 and a least disparity of -20, level 60 stands for 60 / 4 - 20 = -5.
    coding_ = {levelStep(minDisparity, getRectifyMaxDisparity(*context_)), minDisparity, recordOrientation() != 0};
    const Plane<uint8_t> levels = viewLevels();
    // The buffer and `coding_` must be ready before the thread starts, since it uses both. From
    // then until the join in `writeFlow`, `warpStatus_` and the buffer belong to the thread.
    RETURN_IF_FAILED(warpedLevels_.allocate(levels.width, levels.height));
    warpThread_.start([this] { warpStatus_ = rectifyThreadMain({viewLevels(), warpedLevels_.view(), coding_}); });

    const LevelRange range = clampLevels(getRectifyLevelPlane(*context_).luma());
    engine_.dispLimit = coding_.step;
    engine_.dispMax = range.high;
    engine_.dispMin = range.low;
    engine_.parallaxLevel = classifyParallax(range, coding_.step, engine_.highZoom);
    return Status::kOk;
  }

  // The scale goes to the axis across the baseline only, y for orientation 0 and x for 1; the
  // other stays 1. The validity is brought to the size of the maps with the same two factors, so
  // one index serves both.
  Status findCrop(ImageRect& crop) {
    view_.toWider = {getAuxCompositeMapX(*context_), getAuxCompositeMapY(*context_)};
    view_.toNarrower = {getMainCompositeMapX(*context_), getMainCompositeMapY(*context_)};
    (contextOrientation() == 0 ? view_.scaleY : view_.scaleX) = getRectifyScale(*context_);

    RETURN_IF_FAILED(validity_.allocate(view_.toWider.x.width, view_.toWider.x.height));
    scaleValidity(getRectifyValidity(*context_), view_.scaleX, view_.scaleY, validity_.view());
    view_.validity = validity_.view();
    return rectifiedValidRect(view_.toWider, view_.validity, sizeOf(wider_), crop);
  }

  // Writes the flow maps and the two work images. `inside` is where the flow rests on the scaled view, in work pixels.
  Status writeFlow(const ImageRect& crop, ImageRect& inside) {
    align::startDownscaleThread(wider_, *engine_.refWork, &crop, widerJob_);
    const PlanarImage& cropLevels = getRectifyLevelPlane(*context_);
    InverseMap inverseMap;
    RETURN_IF_FAILED(inverseMap.build(view_, crop, sizeOf(cropLevels)));
    PlaneBuffer<float> fieldX;
    PlaneBuffer<float> fieldY;
    RETURN_IF_FAILED(fieldX.allocate(cropLevels.width, cropLevels.height));
    RETURN_IF_FAILED(fieldY.allocate(cropLevels.width, cropLevels.height));

    // The worker reads the levels that `prepareDisparityMap` may fill in place, and writes the
    // warped ones that it may average. Both need the worker to be done, and so does the read of
    // `warpStatus_`.
    warpThread_.join();
    RETURN_IF_FAILED(warpStatus_);
    const RectifyBandJob job = {.inverseMap = inverseMap,
                                .toNarrower = view_.toNarrower,
                                .disparity = prepareDisparityMap(),
                                .narrowerScale = ratioOf(cropLevels.width, narrower_.width),
                                .viewLevels = warpedLevels_.view(),
                                .cropLevels = cropLevels.luma(),
                                .field = {fieldX.view(), fieldY.view()}};
    InclusiveRect insideField;
    RETURN_IF_FAILED(computeDisplacementField(job, engine_.taskPool.get(), insideField));

    align::startDownscaleThread(cropLevels, *engine_.auxWork, nullptr, levelsJob_);
    // The border is cut in level-plane pixels and scaled afterwards. For a plane 1600 wide and a
    // work width of 800, a field valid from 0 to 1600 becomes 4 to 1596, then 2 to 798. The ratio
    // of the widths serves the rows as well, so both sizes need the same shape.
    const float toWork = ratioOf(engine_.workWidth, cropLevels.width);
    const auto inWork = [&](int position) { return static_cast<int>(toWork * static_cast<float>(position)); };
    inside = {inWork(std::max(insideField.left, kFieldBorder)), inWork(std::max(insideField.top, kFieldBorder)),
              inWork(std::min(insideField.right, cropLevels.width - kFieldBorder)),
              inWork(std::min(insideField.bottom, cropLevels.height - kFieldBorder))};
    RETURN_IF_FAILED(align::resizeTableParallel(fieldX.view(), fieldY.view(), engine_.flowMapX.view(),
                                                engine_.flowMapY.view(), toWork));
    RETURN_IF_FAILED(align::joinDownscaleThread(levelsJob_));
    return align::joinDownscaleThread(widerJob_);
  }

 private:
  // 0 for a horizontal baseline and 1 for a vertical one. The context takes higher codes as 0, but the levels as 1.
  int recordOrientation() const { return engine_.caliCopy.originFlags[0]; }
  int contextOrientation() const { return recordOrientation() > 1 ? 0 : recordOrientation(); }

  Plane<uint8_t> viewLevels() const { return getRectifyHalfLevelPlane(*context_).luma(); }

  Status calibrationFor(CalibrationShift shift, calib::CaliBlock& block) const {
    return pairRecordToCaliBlock(engine_.caliCopy, engine_.frame, zooms_, narrower_, wider_, shift, block);
  }

  // A scene without parallax gets one disparity for all its pixels, which drops the estimate's noise.
  DisparityMap prepareDisparityMap() {
    // Without parallax the factor is 0, so the level at a pixel has no effect and the mean level,
    // turned into a disparity, holds everywhere. Otherwise the holes are filled first, in the
    // context's own plane, so that they are not taken for disparities.
    const auto step = static_cast<float>(coding_.step);
    const auto least = static_cast<float>(coding_.minDisparity);
    if (engine_.parallaxLevel == kNoParallax) {
      return {viewLevels(), 0, static_cast<float>(meanLevel(warpedLevels_.view())) / step + least,
              contextOrientation() != 0};
    }
    fillLevelHoles(viewLevels());
    return {viewLevels(), 1 / step, least, coding_.vertical};
  }

  FusionEngine& engine_;
  const PairFrameHeader& zooms_;
  const PlanarImage& narrower_;
  const PlanarImage& wider_;

  calib::OwnedRectifyContext context_;
  LevelCoding coding_;
  ScaledView view_;
  PlaneBuffer<uint8_t> validity_;
  PlaneBuffer<uint8_t> warpedLevels_;
  Status warpStatus_ = Status::kOk;

  // A new member that a thread uses must go above this line, or it would be destroyed while the
  // thread may still run.
  Worker warpThread_;
  align::DownscaleJob widerJob_;
  align::DownscaleJob levelsJob_;
};

Status trimFlow(FusionEngine& engine, const ImageRect& inside) {
  const ImageRect valid =
      align::findValidWarpRect(engine.flowMapX.view(), engine.flowMapY.view(), engine.auxWork->luma());
  engine.validRect = {std::max(valid.left, inside.left), std::max(valid.top, inside.top),
                      std::min(valid.right, inside.right), std::min(valid.bottom, inside.bottom)};
  // The size test looks at `valid` alone, before the cut to `inside`: at a work width of 1000 it
  // needs 200 columns, and 199 fail. What is left after the cut only has to be non-empty.
  const bool tooSmall =
      valid.width() < engine.workWidth / kLeastValidShare || valid.height() < engine.workHeight / kLeastValidShare;
  return tooSmall || engine.validRect.empty() ? Status::kUnsupported : Status::kOk;
}

}  // namespace

Status rectifyStage(FusionEngine& engine, const PairFrameHeader& zooms, const PlanarImage& narrower,
                    const PlanarImage& wider, ImageRect& crop, const PlanarImage& out) {
  markStage("copy to the output");
  uint32_t unreadFlag = 0;
  RETURN_IF_FAILED(align::copyIfZoomMatches(wider, out, unreadFlag, zooms.widerZoom, zooms.zoom));

  markStage("calibrated maps");
  Rectification rectification(engine, zooms, narrower, wider);
  RETURN_IF_FAILED(rectification.createContext());
  if (engine.highZoom) RETURN_IF_FAILED(rectification.refineCalibration());
  RETURN_IF_FAILED(rectification.estimateDisparity());

  markStage("displacement field");
  RETURN_IF_FAILED(rectification.findCrop(crop));
  // The tracker is started on `out`, so the copy must have been made, and with the crop, so
  // `findCrop` must have run.
  engine.tracker = align::makeFeatureTracker(kHeap);
  RETURN_IF_FAILED(align::featureTrackerStart(engine.tracker.get(), out, &crop, engine.highZoom));

  ImageRect inside;
  RETURN_IF_FAILED(rectification.writeFlow(crop, inside));
  return trimFlow(engine, inside);
}

}  // namespace zelvorin::fusion

#include "fusion/fuse_frame.h"

#include <algorithm>

#include "align/resize/downscale.h"
#include "enhance/sharpen.h"
#include "fusion/masks/blend.h"
#include "fusion/masks/camera_glyph.h"
#include "fusion/stages/align_stage.h"
#include "fusion/stages/face_mask_stage.h"
#include "fusion/stages/final_mask.h"
#include "fusion/stages/first_differences.h"
#include "fusion/stages/grid_warp_stage.h"
#include "fusion/stages/mask_path.h"
#include "fusion/stages/rectify_stage.h"
#include "fusion/stages/seam_mask.h"
#include "fusion/stages/valid_rect.h"
#include "fusion/stages/warp_stage.h"
#include "runtime/stage_marks.h"

namespace zelvorin::fusion {
namespace {

// From the bottom right corner to about the middle of the camera letter.
constexpr int kLetterInset = 100;

// The full-size images of one frame. However the frame ends, the threads that read them end first.
struct FrameScope {
  FrameScope(FusionEngine& owner, const PlanarImage& widerImage, const PlanarImage& narrowerImage,
             const PlanarImage& outImage)
      : engine(owner), wider(widerImage), narrower(narrowerImage), out(outImage), crop(wider.bounds()) {}
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
  ~FrameScope() {
    engine.detailWorker.join();
    engine.faceThread.join();
    engine.tracker.reset();
  }

  PlanarImage outView() const { return grayImageOver(out.luma().crop(crop)); }
  PlanarImage cropImage() { return grayImageOver(warped.view()); }

  FusionEngine& engine;
  const PlanarImage& wider;
  const PlanarImage& narrower;
  const PlanarImage& out;
  ImageRect crop;               // the part of the wider image that the narrower camera sees too
  PlaneBuffer<uint8_t> warped;  // the narrower image's luma, brought onto that part
};

Status rectify(FrameScope& frame, const PairFrameHeader& header) {
  FusionMetaData& metaData = frame.engine.metaData;
  // Without a difference in zoom there is no rectification, and so no tracker either.
  if (!(header.ratio > 1)) return recordFailure(metaData, FrameOutcome::kAlignmentFailed, failAlignment(frame.engine));
  const Status status = rectifyStage(frame.engine, header, frame.narrower, frame.wider, frame.crop, frame.out);
  if (failed(status)) metaData.status = FrameFailure::kRectification;
  return recordFailure(metaData, FrameOutcome::kRectificationFailed, status);
}

Status refineFlowDensely(FrameScope& frame) {
  markStage("dense flow");
  RETURN_IF_FAILED(shrinkValidRectByFlow(frame.engine));
  RETURN_IF_FAILED(warpStage(frame.engine, frame.wider, frame.crop, frame.narrower));
  return shrinkValidRectByFlow(frame.engine);
}

void startFaceMask(const FrameScope& frame) {
  FusionEngine& engine = frame.engine;
  if (engine.frame.wider.faces.empty()) return;
  const FaceMaskJob job = {kHeap, &engine.frame.wider.faces, &frame.wider, frame.crop, engine.faceRegionMask.get()};
  engine.faceThread.start([job] { faceMaskThreadMain(job); });
}

Status refineFlowByTracks(FrameScope& frame) {
  markStage("tracking");
  FusionEngine& engine = frame.engine;
  RETURN_IF_FAILED(alignStage(engine, frame.narrower, frame.outView()));
  reclassifyByTrackCount(engine);
  return shrinkValidRectByFlow(engine);
}

Status warpNarrower(FrameScope& frame) {
  markStage("mesh warp");
  RETURN_IF_FAILED(frame.warped.allocate(frame.crop.width(), frame.crop.height()));
  return gridWarpStage(frame.engine, frame.narrower, frame.cropImage(), frame.outView());
}

// Leaves alignedWork matched in brightness, the first diffMask, and the agreement in detail.
Status compareImages(FrameScope& frame, BlendWeights& weights) {
  FusionEngine& engine = frame.engine;
  const PlanarImage& reference = *engine.refWork;
  const PlanarImage& aligned = *engine.alignedWork;

  runDetailDiffWorker(engine, frame.outView(), frame.cropImage());
  RETURN_IF_FAILED(align::downscaleImage(engine.mem, frame.cropImage(), aligned));
  RETURN_IF_FAILED(cellStatsAlloc(engine.mem, reference.luma(), aligned.luma(), engine.validRect, engine.cellGrid));
  addUpsampledGrid(engine.cellGrid, aligned.luma(), engine.validRect);
  // At a high zoom the wider image has no fine detail to compare.
  if (!engine.highZoom) RETURN_IF_FAILED(prepareFusionImages(engine.mem, reference, aligned, *engine.diffMask));
  engine.detailWorker.join();

  return computeBlendWeights(engine.mem, *engine.detailDiffHalf, *engine.agreementMap, weights.detail,
                             engine.agreementShare);
}

Status buildMask(FrameScope& frame) {
  FusionEngine& engine = frame.engine;
  markStage("first differences");
  BlendWeights weights = {engine.baseWeight, engine.baseWeight};
  RETURN_IF_FAILED(compareImages(frame, weights));

  markStage("difference mask");
  RETURN_IF_FAILED(runMaskPath(engine, chooseMaskPath(engine), frame.wider, frame.crop, frame.cropImage()));

  markStage("seam");
  const CropViews views = {frame.outView(), frame.cropImage(), frame.crop};
  RETURN_IF_FAILED(seamMaskStage(engine, views, {.threshold = seamThreshold(engine.disparitySpread())}, weights.face));

  markStage("final mask");
  return buildFinalMask(engine, weights);
}

// Only a mask that went into the frame has its coverage reported.
Status blend(FrameScope& frame) {
  markStage("blend");
  FusionEngine& engine = frame.engine;
  const PlanarImage view = frame.outView();
  const ImageRect rect = validRectIn(engine, view);
  RETURN_IF_FAILED(blendFusion(engine.mem, engine.cellGrid, view.luma(), frame.warped.view(), &rect, view.luma(),
                               engine.seamMask->luma()));
  engine.metaData.maskCoverage = maskCoverageOf(engine.seamMask->luma());
  return Status::kOk;
}

// Each step, and the outcome of a frame that it fails.
Status registerAndBlend(FrameScope&& frame, const PairFrameHeader& header) {
  FusionMetaData& metaData = frame.engine.metaData;
  RETURN_IF_FAILED(rectify(frame, header));
  startFaceMask(frame);
  RETURN_IF_FAILED(recordFailure(metaData, FrameOutcome::kWarpFailed, refineFlowDensely(frame)));
  RETURN_IF_FAILED(recordFailure(metaData, FrameOutcome::kAlignmentFailed, refineFlowByTracks(frame)));
  RETURN_IF_FAILED(recordFailure(metaData, FrameOutcome::kWarpFailed, warpNarrower(frame)));
  RETURN_IF_FAILED(recordFailure(metaData, FrameOutcome::kMaskFailed, buildMask(frame)));
  return recordFailure(metaData, FrameOutcome::kBlendFailed, blend(frame));
}

// A frame that cannot be sharpened is still a good frame.
void sharpen(const PlanarImage& out) {
  markStage("sharpening");
  enhance::FilterParams params;
  (void)enhance::getFilterDefaults(&params);
  (void)enhance::sharpenLumaYuv(kHeap, &out, &params, &out);
}

}  // namespace

Status fuseFrame(FusionEngine& engine, const PlanarImage& wider, const PlanarImage& narrower,
                 const PairFrameHeader& header, const PairFrame& frame, const PlanarImage& out) {
  engine.frame = frame;
  RETURN_IF_FAILED(registerAndBlend(FrameScope(engine, wider, narrower, out), header));
  engine.metaData.outcome = FrameOutcome::kFused;
  sharpen(out);
  if ((frame.orientation & kDrawCameraLetter) != 0) {
    // The letter is U whichever pair was fused.
    drawCameraGlyph(out, kLetterInset - out.height / 2, kLetterInset - out.width / 2, CameraLetter::kUltraWide);
  }
  return Status::kOk;
}

}  // namespace zelvorin::fusion

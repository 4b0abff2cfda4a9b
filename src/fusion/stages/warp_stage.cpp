#include "fusion/stages/warp_stage.h"

#include <algorithm>
#include <cstdlib>

#include "align/filters/toolkit_filters.h"
#include "align/resize/downscale.h"
#include "align/resize/map_resize.h"
#include "align/warp/flow_remap.h"
#include "fusion/masks/morphology.h"
#include "fusion/masks/plane_ops.h"
#include "fusion/scale_rect.h"
#include "fusion/stages/dense_flow.h"
#include "runtime/box_sums.h"

namespace zelvorin::fusion {
namespace {

constexpr int kRectAlignment = 4;
constexpr int kContrastGrowth = 2;

// The flow is not computed this close to the edge of the valid area, where parallax may have left a gap. The cameras
// sit side by side, so the gap is wider than it is high. All three are in pixels of the flow grid.
constexpr int kFlowMarginX = 16;
constexpr int kFlowMarginY = 4;
constexpr int kUntrustedRim = 4;

// The pair and its flow at the resolution at which the flow is refined.
struct FlowGrid {
  Status allocate(int width, int height) {
    RETURN_IF_FAILED(flowX.allocate(width, height));
    RETURN_IF_FAILED(flowY.allocate(width, height));
    for (OwnedImage* image : {&reference, &other, &matched}) RETURN_IF_FAILED(image->create(width, height));
    return Status::kOk;
  }
  FlowMaps flow() { return {flowX.view(), flowY.view()}; }

  PlaneBuffer<float> flowX;
  PlaneBuffer<float> flowY;
  OwnedImage reference;  // the wider image's crop
  OwnedImage other;      // the narrower image; warped onto the reference once `matched` is made
  OwnedImage matched;    // that, with the reference's distribution of gray levels
  ImageRect rect;        // the part that is worked on
};

constexpr int flowGridLength(int cropLength) { return 2 * (cropLength / 6); }

ImageRect alignInward(const ImageRect& rect) {
  const ImageRect down = truncateSides(rect, kRectAlignment);
  return {alignUp(rect.left, kRectAlignment), alignUp(rect.top, kRectAlignment), down.right, down.bottom};
}

Status shrinkOntoGrid(const FusionEngine& engine, const PlanarImage& wider, const ImageRect& crop,
                      const PlanarImage& narrower, FlowGrid& grid) {
  align::DownscaleJob widerJob;
  align::startDownscaleThread(wider, *grid.reference, &crop, widerJob);
  const float scale = static_cast<float>(grid.flowX.width()) / static_cast<float>(engine.workWidth);
  RETURN_IF_FAILED(align::resizeTableParallel(engine.flowMapX.view(), engine.flowMapY.view(), grid.flowX.view(),
                                              grid.flowY.view(), scale));
  RETURN_IF_FAILED(align::downscaleImage(engine.mem, narrower, *grid.other));
  return align::joinDownscaleThread(widerJob);
}

// Where the flow leaves the narrower image the reference shows through, so that no false motion is found there.
void warpAndMatchLevels(FusionEngine& engine, FlowGrid& grid) {
  copyPlane(grid.reference->luma(), grid.matched->luma());
  align::remapByFlow(*grid.other, *grid.matched, grid.flowX.view(), grid.flowY.view(), nullptr, engine.taskPool.get());
  copyPlane(grid.matched->luma(), grid.other->luma());
  align::histogramMatchLut(*grid.reference, *grid.matched, &grid.rect, engine.lutRef);
  align::applyColorTransfer(engine.lutRef, *grid.matched);
}

Status localContrastThreadMain(const FusionEngine& engine) {
  return localContrastMap(kHeap, engine.contrastMask->luma(), engine.auxWork->luma(), engine.parallaxLevel,
                          engine.frameClass, &engine.validRect);
}

void colorTransferThreadMain(const FlowGrid& grid, GrayLut& lut) {
  align::histogramMatchLut(*grid.other, *grid.reference, &grid.rect, lut);
}

Status prepareFlowInputs(FusionEngine& engine, FlowGrid& grid) {
  Status contrastStatus = Status::kOk;
  Worker contrastWorker;
  contrastWorker.start([&] { contrastStatus = localContrastThreadMain(engine); });
  warpAndMatchLevels(engine, grid);
  contrastWorker.join();
  return contrastStatus;
}

Status refineFlow(FusionEngine& engine, FlowGrid& grid) {
  const DenseFlowInputs inputs = denseFlowInputsFor(engine.frameClass, engine.parallaxLevel);
  const PlanarImage* depthEdges = inputs.depthEdges ? engine.contrastMask.get() : nullptr;
  RETURN_IF_FAILED(
      computeDenseFlow(kHeap, *grid.reference, *grid.matched, grid.rect, grid.flow(), depthEdges, inputs.detail));

  Worker lutWorker;
  lutWorker.start([&] { colorTransferThreadMain(grid, engine.lutAux); });
  return upsampleFlowField(kHeap, grid.flow(), grid.rect, engine.flowVarMap->luma(),
                           {engine.flowMapX.view(), engine.flowMapY.view()}, engine.parallaxLevel);
}

// The radius is a constant so that the division by the window's area vectorises.
template <int kRadius, int kGain>
Status writeDeviation(MemHandle mem, Plane<const uint8_t> source, Mask out) {
  constexpr uint32_t kArea = (2 * kRadius + 1) * (2 * kRadius + 1);
  if (source.empty()) return Status::kOk;
  BoxSums<uint32_t> box(mem);
  RETURN_IF_FAILED(box.start(source, kRadius));
  const auto deviation = [](uint8_t, uint8_t level, uint32_t sum) {
    return clampToByte(std::abs(level - static_cast<int>(sum / kArea)) * kGain);
  };
  withWideVectors([&] {
    for (int y = 0; y < source.height; ++y)
      updateRow(out.row(y), source.width, deviation, source.row(y), box.nextRow());
  });
  return Status::kOk;
}

}  // namespace

Status warpStage(FusionEngine& engine, const PlanarImage& wider, const ImageRect& crop, const PlanarImage& narrower) {
  const ImageRect gridBounds = {0, 0, flowGridLength(crop.width()), flowGridLength(crop.height())};
  FlowGrid grid;
  grid.rect = alignInward(clipTo(scaleRect(engine.validRect, {gridBounds.right, engine.workWidth}), gridBounds));
  const ImageRect flowRect = inset(grid.rect, kFlowMarginX, kFlowMarginY);
  const ImageRect trusted = inset(flowRect, kUntrustedRim, kUntrustedRim);
  if (trusted.empty()) return Status::kUnsupported;

  RETURN_IF_FAILED(grid.allocate(gridBounds.right, gridBounds.bottom));
  RETURN_IF_FAILED(shrinkOntoGrid(engine, wider, crop, narrower, grid));
  RETURN_IF_FAILED(prepareFlowInputs(engine, grid));
  grid.rect = flowRect;
  RETURN_IF_FAILED(refineFlow(engine, grid));

  engine.validRect = clipTo(scaleRect(trusted, {engine.workWidth, gridBounds.right}), engine.refWork->bounds());
  return Status::kOk;
}

DenseFlowInputs denseFlowInputsFor(FrameClass frameClass, int parallaxLevel) {
  return {.detail = frameClass != kFlat && parallaxLevel < kSlightParallax, .depthEdges = frameClass <= kTextured};
}

Status localContrastMap(MemHandle mem, Plane<uint8_t> mask, Plane<const uint8_t> source, int parallaxLevel,
                        FrameClass frameClass, const ImageRect* rect) {
  const ImageRect region = truncateSides(areaOf(source, rect), kRectAlignment);
  fillPlane(mask, kMaskClear);
  const auto measure = frameClass == kSoftlyTextured ? writeDeviation<5, 8> : writeDeviation<8, 11>;
  RETURN_IF_FAILED(measure(mem, source.crop(region), mask.crop(region)));

  // The more depth a scene has, the larger a step must be to count as an edge.
  boundedPlaneOp(mask, 20 + 2 * std::max(kNoParallax - parallaxLevel, 0), Bound::kAtLeast);
  maskDilate(mask, kContrastGrowth);
  return Status::kOk;
}

}  // namespace zelvorin::fusion

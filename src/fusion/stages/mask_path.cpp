/*
 * Decides how much work the difference mask gets, then does it. chooseMaskPath first revises
 * engine.frameClass from edge counts, then weighs that class with the parallax and the feature
 * matches to fill a MaskPath. runMaskPath follows the plan: either a mask from the gradients of
 * the work image, or a full comparison of two images, at work size or from wider copies. The plan
 * rests on the engine's state when it was made, so later changes to the matches or the class do
 * not reach it.
 */
#include "fusion/stages/mask_path.h"

#include <algorithm>

#include "align/resize/downscale.h"
#include "fusion/masks/mask.h"
#include "fusion/scale_rect.h"
#include "fusion/stages/track_filters.h"

namespace zelvorin::fusion {
namespace {

constexpr int kWideInputWidth = 1008;
constexpr int kMaxMeanOffset = 79;  // gray levels

bool hasDepth(const FusionEngine& engine) { return engine.parallaxLevel < kSlightParallax; }

void reclassifyByEdges(FusionEngine& engine) {
  const PlanarImage& contrast = *engine.contrastMask;
  const int pixels = contrast.height * contrast.pitch[0];
  const uint8_t evenFlow = engine.highZoom ? 4 : 2;
  const int depthEdges = countPixels(contrast.luma(), [](uint8_t value) { return value != 0; });
  const int flowEdges = countPixels(engine.flowVarMap->luma(), [=](uint8_t value) { return value > evenFlow; });

  const int fewer = std::min(depthEdges, flowEdges);
  // The rarer kind of edge decides. With 1,000,000 pixels, padding included since the pitch is
  // counted, fewer than 1000 edge pixels make a single surface, or fewer than 1250 if the class is
  // above kPoorlyTracked.
  if (1000 * fewer < pixels || (800 * fewer < pixels && engine.frameClass > kPoorlyTracked)) {
    engine.frameClass = kSingleSurface;
  } else if (!hasDepth(engine) && 100 * flowEdges < pixels && engine.frameClass == kBusy) {
    engine.frameClass = kBusyEvenFlow;
  }
}

bool tracksShowSecondMotion(const FusionEngine& engine) {
  const int usable = engine.matchList.usableCount;
  const int threshold = usableThreshold(engine.matchList.count);
  // With a threshold of 50, 51 usable matches suffice if the disparities spread far enough;
  // without that spread it takes 101.
  return (engine.disparitySpread() >= engine.dispLimit && usable > threshold) || usable > 2 * threshold;
}

bool needsStrongMask(const FusionEngine& engine) {
  const int usable = engine.matchList.usableCount;
  const double agreement = engine.agreementShare;
  // An agreement from 0.62 to 0.65 meets neither condition, whatever the number of matches.
  return (engine.frameClass == kBusy && agreement > 0.65 && usable > 500) || (agreement < 0.62 && usable >= 181);
}

bool needsWideInputs(const FusionEngine& engine) {
  if (engine.frameClass == kFewTracks) return true;
  const int leastUsable = engine.parallaxLevel == kNoParallax ? 300 : 190;
  return engine.diffMask->width < kWideInputWidth && engine.matchList.usableCount >= leastUsable;
}

Status diffMaskFromWideInputs(FusionEngine& engine, const DiffMaskSettings& settings, const PlanarImage& wider,
                              const ImageRect& crop, const PlanarImage& cropImage) {
  // The crop's aspect is kept, then the height is cut to a multiple of 4: a crop of 4000 x 2250
  // gives 567, and so 564.
  const int height = Scale{kWideInputWidth, cropImage.width}(cropImage.height) / 4 * 4;
  OwnedImage reference;
  OwnedImage aligned;
  RETURN_IF_FAILED(reference.create(kWideInputWidth, height, ZQ_COLOR_FMT_GRAY, engine.mem));
  RETURN_IF_FAILED(aligned.create(kWideInputWidth, height, ZQ_COLOR_FMT_GRAY, engine.mem));
  RETURN_IF_FAILED(align::downscaleImage(engine.mem, wider, *reference, &crop));
  RETURN_IF_FAILED(align::downscaleImage(engine.mem, cropImage, *aligned));
  // This changes the aligned copy in place, so it has to come after the downscale that fills it
  // and before the comparison.
  addUpsampledGridScaled(engine.cellGrid, aligned->luma(), engine.validRect, engine.workWidth, engine.workHeight);
  return diffMaskStage(engine, *reference, *aligned, settings);
}

}  // namespace

MaskPath chooseMaskPath(FusionEngine& engine) {
  // This has to come first, as needsWideInputs and needsStrongMask both read the class that it may
  // replace.
  reclassifyByEdges(engine);
  if (!hasDepth(engine) && !tracksShowSecondMotion(engine)) return {};
  const bool wideInputs = needsWideInputs(engine);
  return {.full = true,
          .wideInputs = wideInputs,
          .settings = {.lowThreshold = wideInputs && engine.parallaxLevel == kNoParallax ? 30 : 20,
                       .highThreshold = 40,
                       .strong = hasDepth(engine) && needsStrongMask(engine)}};
}

Status runMaskPath(FusionEngine& engine, const MaskPath& path, const PlanarImage& wider, const ImageRect& crop,
                   const PlanarImage& cropImage) {
  if (!path.full) return gradientMaskStage(engine.mem, *engine.diffMask, *engine.refWork);
  // Checked on the full path alone, because the light one does not use the grid. A mean of exactly
  // 79 still passes.
  if (meanAbsoluteOffset(engine.cellGrid) > kMaxMeanOffset) return Status::kUnsupported;
  return path.wideInputs ? diffMaskFromWideInputs(engine, path.settings, wider, crop, cropImage)
                         : diffMaskStage(engine, *engine.refWork, *engine.alignedWork, path.settings);
}

}  // namespace zelvorin::fusion

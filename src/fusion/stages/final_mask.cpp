/*
 * Turns the engine's seam mask into blend weights, in place. Disagreeing regions are capped first,
 * because featherRegions recognises them by values that are neither clear nor set. The regions and
 * the faces are then feathered at the same time, and applyWeights joins both once the threads are
 * done. As flowVarMap and diffMask are overwritten on the way, the stages that read them must have
 * finished.
 */
#include "fusion/stages/final_mask.h"

#include <algorithm>

#include "fusion/masks/blob_limits.h"
#include "fusion/masks/morphology.h"
#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr float kLeastWeightCap = 178;  // 70 %

Status capDisagreeingRegions(FusionEngine& engine, float detailWeight) {
  if (detailWeight <= 0.5f || engine.highZoom) return Status::kOk;
  const bool restless = engine.parallaxLevel < kSlightParallax && engine.matchList.usableCount > 300;
  return checkBlobLimits(engine.mem, engine.seamMask->luma(), engine.detailDiffHalf->luma(), restless ? 0.43f : 0.45f);
}

// In work pixels: a tenth of the first face's width, and more when faces are trusted less.
int faceFeatherWidth(const InclusiveRect& face, float faceWeight) {
  // A face 200 wide gives 20, or 30 at a weight of 0.7 or less. One 30 wide gives the minimum of
  // 5, or 7. The subtraction is done in 64 bits so that extreme corners cannot overflow.
  const int width = std::max(saturate<int>((int64_t{face.right} - face.left) / 10), 5);
  return faceWeight <= 0.7 ? truncateTo(width * 1.5) : width;
}

// Fills `ramp` with the fade towards the edges of the seam mask's regions, which is longer for the capped ones.
Status featherRegions(ConstMask seam, float detailWeight, Mask ramp, Mask cappedRamp) {
  // A weight of 1 gives 20 pixels and 0.5 gives 10; the capped regions fade over 20 more. A weight
  // of 0 falls back to 20.
  const int width = detailWeight > 0 ? static_cast<int>(std::min(20 * detailWeight, 25.0f)) : 20;
  updatePixels(
      ramp, [](uint8_t, uint8_t value) { return setIf(value == kMaskSet); }, seam);
  updatePixels(
      cappedRamp, [](uint8_t, uint8_t value) { return setIf(value != kMaskSet && value != kMaskClear); }, seam);

  Worker rampThread;
  startMaskThread({ramp, ramp, width, FeatherSide::kInside}, rampThread);
  RETURN_IF_FAILED(buildFeatherMask(cappedRamp, cappedRamp, std::min(width + 20, 50), FeatherSide::kInside));
  joinMaskThread(rampThread);
  updatePixels(
      ramp, [](uint8_t own, uint8_t capped) { return std::max(own, capped); }, cappedRamp);
  return Status::kOk;
}

void applyWeights(Mask seam, ConstMask ramp, ConstMask faces, BlendWeights weights) {
  // A detail weight of 0.6 would give 153 and is raised to 178, while 0.9 gives 229. With that cap
  // a seam value of 255 at fade 128 becomes 229 * 128 / 255 = 114, unless the face term is larger.
  const int cap = static_cast<int>(std::max(255 * weights.detail, kLeastWeightCap));
  const auto weigh = [cap, faceWeight = weights.face](int value, int fade, uint8_t face) {
    return std::max(std::min(cap, value) * fade / 255, static_cast<int>(faceWeight * face));
  };
  updatePixels(seam, weigh, ramp, faces);
}

}  // namespace

Status buildFinalMask(FusionEngine& engine, BlendWeights weights) {
  RETURN_IF_FAILED(capDisagreeingRegions(engine, weights.detail));
  const Mask seam = engine.seamMask->luma();
  const Mask faceMask = engine.faceRegionMask->luma();
  const Mask ramp = engine.flowVarMap->luma();

  Worker faceFeatherThread;
  if (const FaceBlock& faces = engine.frame.wider.faces; !faces.empty()) {
    // Faces never count for more than the detail does. At a weight of 0 their feathering is
    // skipped, since applyWeights multiplies the face mask by 0 anyway.
    weights.face = std::min(weights.face, weights.detail);
    const FeatherJob job = {faceMask, faceMask, faceFeatherWidth(faces.rects[0], weights.face), FeatherSide::kInside};
    if (weights.face != 0) startMaskThread(job, faceFeatherThread);
  }
  RETURN_IF_FAILED(featherRegions(seam, weights.detail, ramp, engine.diffMask->luma()));
  joinMaskThread(faceFeatherThread);

  applyWeights(seam, ramp, faceMask, weights);
  return Status::kOk;
}

int32_t maskCoverageOf(ConstMask mask) {
  uint8_t largest = 0;
  for (int y = 0; y < mask.height; ++y) {
    for (const uint8_t weight : std::span(mask.row(y), mask.width)) largest = std::max(largest, weight);
  }
  // With a largest weight of 229 and a quarter of the pixels blended the result is 229025. The
  // share is truncated, so less than one percent reads as 0. The mask must not be empty, because
  // its sides are divisors.
  const int blended = countPixels(mask, [](uint8_t weight) { return weight != 0; });
  return blended * 100 / mask.width / mask.height + 1000 * largest;
}

}  // namespace zelvorin::fusion

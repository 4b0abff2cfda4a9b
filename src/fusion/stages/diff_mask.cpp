/*
 * Builds the mask of pixels where two aligned gray images differ too much. In the full path,
 * diffMaskStage, a worker marks the texture at the mask's size while the calling thread measures
 * and grades the differences at the images' size. The results are then scaled to the mask, weighed
 * against the texture and the engine's maps, freed of small regions and finally capped. Those
 * engine maps must be filled beforehand, as each step only reads them. gradientMaskStage is the
 * short alternative, which edits an existing mask in place, and computeBlendWeights derives the
 * weights and the agreement map from the detail differences.
 */
#include "fusion/stages/diff_mask.h"

#include <algorithm>

#include "align/filters/box_filter.h"
#include "align/filters/toolkit_filters.h"
#include "align/resize/bilinear.h"
#include "align/resize/downscale.h"
#include "align/resize/nearest.h"
#include "fusion/masks/blobs.h"
#include "fusion/masks/diff_thresholds.h"
#include "fusion/masks/difference_maps.h"
#include "fusion/masks/morphology.h"
#include "fusion/masks/plane_ops.h"
#include "fusion/scale_rect.h"

namespace zelvorin::fusion {
namespace {

// Every frame is charged with this many disagreeing pixels beyond its own.
constexpr int kDisagreementSurcharge = 2000;
// Both radii are in pixels of the detail-difference map, because they are applied before the
// result is resized to the agreement map.
constexpr int kAgreementRadius = 10;
constexpr int kAgreementSmoothingRadius = 3;

constexpr int kMinTextureGradient = 9;
constexpr int kSpeckCapacity = 10000;
constexpr int kLocalStatsRadius = 3;

// Leaves no result between 128/255 and 0.7: 0.4 and negative weights become 128/255, 0.6 becomes
// 0.7, and 0.85 stays. As 128/255 is about 0.502, even the lowest result passes a test for more
// than 0.5.
float snapDetailWeight(float weight) { return weight <= 0.5f ? 128.0f / 255 : std::max(weight, 0.7f); }

// Sets `texture` where the source, taken at the texture's size, has gradients.
void diffMaskThreadMain(const PlanarImage& source, const PlanarImage& texture) {
  // Shrinking comes first, so the gradients are those that are visible at the mask's scale.
  align::resizeNearestParallel(source, nullptr, texture);
  align::gradientWeightMaps(texture, texture);
  boundedPlaneOp(texture.luma(), kMinTextureGradient, Bound::kAtLeast);
  // Grows the texture by one pixel, so that the direct neighbours of an edge count as textured
  // too.
  maskDilate(texture.luma(), 1);
}

// A map at the size of another image. It is the map itself when that has the size already.
class ScaledMap {
 public:
  enum Method { kAverage, kLargest };

  // With equal sizes the view borrows the pixels of `map`: the map must then outlive this object,
  // and a write through the view changes the map itself. After a failure the view must not be
  // used.
  Status create(MemHandle mem, const PlanarImage& map, const PlanarImage& like, Method method = kAverage) {
    view_ = map.luma();
    if (sameSize(map, like)) return Status::kOk;
    RETURN_IF_FAILED(copy_.create(like.width, like.height, ZQ_COLOR_FMT_GRAY, mem));
    view_ = copy_->luma();
    return method == kAverage ? align::downscaleImage(mem, map, *copy_) : align::scaleWithWorkers(mem, map, *copy_);
  }

  Mask view() const { return view_; }

 private:
  OwnedImage copy_;
  Mask view_;
};

// Three views of the difference between the two images, at their size.
struct Differences {
  OwnedImage measured;  // between the local means
  OwnedImage graded;    // by how much that exceeds a tight threshold
  OwnedImage exceeded;  // set where it exceeds a loose one
};

Status findDifferences(const FusionEngine& engine, const PlanarImage& reference, const PlanarImage& aligned,
                       const DiffMaskSettings& settings, Differences& found) {
  for (OwnedImage* image : {&found.measured, &found.graded, &found.exceeded}) {
    RETURN_IF_FAILED(image->create(reference.width, reference.height, ZQ_COLOR_FMT_GRAY, engine.mem));
  }
  // validRect is in pixels of the mask. The ratio of the widths serves both axes, so the images
  // need the mask's proportions: at twice its width, every edge of the rectangle doubles.
  const ImageRect valid = scaleRect(engine.validRect, Scale{reference.width, engine.diffMask->width});
  RETURN_IF_FAILED(runBandsParallel4(engine.mem, reference.luma(), aligned.luma(), found.measured->luma(),
                                     settings.strong ? 1 : 0, &valid));

  ScaledMap agreement, contrast, flowVariation;
  RETURN_IF_FAILED(agreement.create(engine.mem, *engine.agreementMap, reference));
  RETURN_IF_FAILED(contrast.create(engine.mem, *engine.contrastMask, reference));
  RETURN_IF_FAILED(flowVariation.create(engine.mem, *engine.flowVarMap, reference));
  const DiffPlanes planes{found.measured->luma(), agreement.view(), contrast.view(), flowVariation.view()};
  // For classes above kBusy the default thresholds 20 and 40 become 30 and 50. As the low one then
  // exceeds 20, dropSaturatedSpecks also drops regions of up to 7 pixels instead of up to 4.
  const int raise = engine.frameClass > kBusy ? 10 : 0;
  const ThresholdBounds bounds{settings.lowThreshold + raise, settings.highThreshold + raise};
  diffPlanePassB(planes, bounds, found.graded->luma());
  diffPlanePassA(planes, bounds, found.exceeded->luma());

  if (!settings.strong) dropIsolatedDifferences(found.exceeded->luma());
  return dropSaturatedSpecks(engine.mem, found.graded->luma(), contrast.view(), bounds);
}

}  // namespace

void dropIsolatedDifferences(Mask exceeded) { pruneByRingVotes(exceeded, 1, kMaskSet, 8); }

void fillTextureHoles(Mask texture) { growByRingVotes(texture, 1, kMaskClear, 7); }

Status dropSaturatedSpecks(MemHandle mem, Mask graded, ConstMask contrast, ThresholdBounds bounds) {
  BlobSet set = createBlobSet(mem, kSpeckCapacity);
  // Only grades of exactly kMaskSet are labelled, so weaker grades around a speck stay as they
  // are.
  RETURN_IF_FAILED(labelBlobs(set, graded, Connectivity::kEight, kMaskSet));
  filterBlobs(set, {.minArea = bounds.low > 20 ? 8 : 5});
  for (int y = 0; y < graded.height; ++y) {
    for (const BlobRun& run : set.runsOfRow(y)) {
      if (run.label != kDroppedBlob) continue;
      for (int x = run.begin; x < run.end; ++x) {
        // Tested for each pixel, not for the whole region: a speck that crosses a contrast edge
        // loses only its part outside the edge.
        if (contrast.at(x, y) == 0) graded.at(x, y) = 0;
      }
    }
  }
  return Status::kOk;
}

void stressFlatDifferences(Mask graded, Mask exceeded, ConstMask texture, ConstMask agreement) {
  constexpr auto kIsStressed = [](uint8_t grade, uint8_t textured, uint8_t agreeing) {
    return (grade != 0) & (textured == 0) & (agreeing >= 181);
  };
  // updatePixels passes the target's own value first and then one from each further plane. That
  // value is the old mask here, but the grade itself in `amplify`, where 100 becomes 200 and 150
  // stops at 255.
  const auto mark = [=](uint8_t previous, uint8_t grade, uint8_t textured, uint8_t agreeing) {
    return kIsStressed(grade, textured, agreeing) ? kMaskSet : previous;
  };
  const auto amplify = [=](uint8_t grade, uint8_t textured, uint8_t agreeing) {
    return kIsStressed(grade, textured, agreeing) ? std::min(2 * grade, 255) : grade;
  };
  updatePixels(exceeded, mark, graded, texture, agreement);
  updatePixels(graded, amplify, texture, agreement);
}

Status dropSparseDifferences(MemHandle mem, Mask diffMask, FrameClass frameClass, Mask scratch) {
  const auto isSame = [](uint8_t, uint8_t difference) { return setIf(difference == 0); };
  // The scratch mask is inverted: set means no difference. Eroding it therefore grows the
  // differences and dilating shrinks them back, which closes narrow gaps, so that scattered pixels
  // lying close together are measured as one region.
  updatePixels(scratch, isSame, diffMask);
  if (frameClass <= kBusy) {
    const int radius = frameClass == kBusy ? 8 : 5;
    maskErode(scratch, radius);
    maskDilate(scratch, radius);
  }
  // A region that found no label would be cleared, and so be fused.
  BlobSet set = createBlobSet(mem, kUnlimited);
  RETURN_IF_FAILED(labelBlobs(set, scratch, Connectivity::kEight, kMaskClear));
  filterBlobs(set, {.minArea = frameClass < kBusy ? 5 : 8});
  // Scratch is now set wherever no region was kept, and exactly those pixels are cleared. The kept
  // differences retain their values, and the closed gaps do not enter the mask.
  RETURN_IF_FAILED(labelsToInverseMask(set, scratch));
  clearMaskWhere(diffMask, scratch);
  return Status::kOk;
}

void finishDiffMask(FusionEngine& engine, ConstMask measured, ConstMask texture, bool strong) {
  const auto rule = [ceilingFloor = setIf(strong), flowDecides = engine.frameClass == kFlat](
                        uint8_t difference, uint8_t ceiling, uint8_t textured, uint8_t flowVariation) {
    // With a difference of 200 and a measured ceiling of 40 the result is 40. In strong mode the
    // floor lifts the ceiling to the full value, so 200 stays.
    const uint8_t capped = std::min(difference, std::max(ceiling, ceilingFloor));
    // On a kFlat frame an even flow clears the pixel whatever its difference, in strong mode too.
    // This needs flowVarMap intact, so it must run before buildFinalMask uses that map as scratch.
    const bool isNoise = ((textured <= 6) & (capped < 6)) | (flowDecides & (flowVariation == 0));
    return isNoise ? uint8_t{0} : capped;
  };
  updatePixels(engine.diffMask->luma(), rule, measured, texture, engine.flowVarMap->luma());
}

Status computeBlendWeights(MemHandle mem, const PlanarImage& detailDiffHalf, const PlanarImage& agreementMap,
                           float& detailWeight, float& agreementShare) {
  const ConstMask detailDiff = detailDiffHalf.luma();
  if (detailDiff.empty()) return Status::kUnsupported;
  const int disagreeing =
      countPixels(detailDiff, [](uint8_t value) { return detailDisagrees(value); }) + kDisagreementSurcharge;
  // On a map of 400 x 300 with 10000 disagreeing pixels the share is 1 - 12000 / 120000 = 0.9, and
  // a weight of 1 becomes 0.9. Both outputs are set before the allocation below, so they have
  // changed even if a later step fails.
  agreementShare = 1 - static_cast<float>(disagreeing) / static_cast<float>(detailDiff.width * detailDiff.height);
  detailWeight = snapDetailWeight(detailWeight * agreementShare);

  OwnedImage agreement;
  RETURN_IF_FAILED(agreement.create(detailDiff.width, detailDiff.height, ZQ_COLOR_FMT_GRAY, mem));
  // The exposure mask and the box filter work in place, hence the copy: the caller's difference
  // map stays unchanged.
  copyPlane(detailDiff, agreement->luma());
  RETURN_IF_FAILED(exposureMask(mem, agreement->luma(), kAgreementRadius, detailWeight));
  RETURN_IF_FAILED(align::boxFilterIntegral(mem, *agreement, kAgreementSmoothingRadius));
  return align::resizeBilinearRect(mem, *agreement, agreementMap);
}

Status gradientMaskStage(MemHandle mem, const PlanarImage& diffMask, const PlanarImage& refWork) {
  OwnedImage texture;
  RETURN_IF_FAILED(texture.create(diffMask.width, diffMask.height, ZQ_COLOR_FMT_GRAY, mem));
  diffMaskThreadMain(refWork, *texture);
  const auto rule = [](uint8_t difference, uint8_t textured) {
    // Without texture a difference of 29 is cleared and one of 30 stays. On texture even the
    // weakest stays.
    return ((textured == 0) & (difference < 30)) ? uint8_t{0} : difference;
  };
  updatePixels(diffMask.luma(), rule, texture->luma());
  return Status::kOk;
}

Status diffMaskStage(FusionEngine& engine, const PlanarImage& reference, const PlanarImage& aligned,
                     const DiffMaskSettings& settings) {
  if (reference.luma().empty()) return Status::kUnsupported;
  const PlanarImage& diffMask = *engine.diffMask;
  OwnedImage texture;
  RETURN_IF_FAILED(texture.create(diffMask.width, diffMask.height, ZQ_COLOR_FMT_GRAY, engine.mem));
  Worker textureWorker;
  // Until the join below, the texture belongs to the worker and must not be read here.
  textureWorker.start([&] { diffMaskThreadMain(reference, *texture); });

  Differences found;
  RETURN_IF_FAILED(findDifferences(engine, reference, aligned, settings, found));
  ScaledMap measured, graded, exceeded;
  // The measured differences become the ceiling in finishDiffMask. Averaging would thin out a
  // small peak and so cap it too low, hence the other method.
  RETURN_IF_FAILED(measured.create(engine.mem, *found.measured, diffMask, ScaledMap::kLargest));
  RETURN_IF_FAILED(exceeded.create(engine.mem, *found.exceeded, diffMask));
  RETURN_IF_FAILED(graded.create(engine.mem, *found.graded, diffMask));

  textureWorker.join();
  fillTextureHoles(texture->luma());
  // From here on all planes have the mask's size, so the engine's maps are used unscaled. The step
  // changes both views, so it must precede the copy and the filter that read them.
  if (engine.frameClass <= kBusy) {
    stressFlatDifferences(graded.view(), exceeded.view(), texture->luma(), engine.agreementMap->luma());
  }
  if (settings.strong) {
    copyPlane(exceeded.view(), diffMask.luma());
  } else {
    const DifferenceEvidence evidence{texture->luma(),           engine.agreementMap->luma(),
                                      engine.flowVarMap->luma(), engine.contrastMask->luma(),
                                      exceeded.view(),           engine.frameClass};
    fillPlane(diffMask.luma(), 0);
    RETURN_IF_FAILED(
        filterDiffByLocalStats(engine.mem, graded.view(), graded.view(), diffMask.luma(), evidence, kLocalStatsRadius));
  }
  // The graded differences have been used by now, so their plane can serve as scratch.
  RETURN_IF_FAILED(dropSparseDifferences(engine.mem, diffMask.luma(), engine.frameClass, /*scratch=*/graded.view()));
  finishDiffMask(engine, measured.view(), texture->luma(), settings.strong);
  return Status::kOk;
}

}  // namespace zelvorin::fusion

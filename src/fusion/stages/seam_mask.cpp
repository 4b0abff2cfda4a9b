/*
 * Refines the rough tile mask into the final seamMask, mostly in place. `seamMaskStage` has the
 * tiles marked, clears unusable pixels and keeps a copy, `rough`, because the graph cut overwrites
 * the mask and `regrowCut` must still know which pixels were doubted. With faces, the cut runs
 * twice side by side, once plain and once favouring the faces, and the tracks on the difference
 * decide how much of the gain is merged. Regrowing, filling of holes and clearing of large
 * differences follow in that order, on the mask that the cut left.
 */
#include "fusion/stages/seam_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fusion/masks/blobs.h"
#include "fusion/masks/graph_cut.h"
#include "fusion/masks/morphology.h"
#include "fusion/masks/plane_ops.h"
#include "fusion/stages/seam_tiles.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/plane_copy.h"

namespace zelvorin::fusion {
namespace {

constexpr int kCutReduction = 3;
// After the cut, the set regions may win back this many pixels of smooth picture.
constexpr int kRegrowthRadius = 10;
constexpr int kRegrowthTolerance = 2;  // gray levels from one pixel to the next
constexpr int kMinHoleArea = 8;

// What the cut with faces gains is checked against the tracks within this distance of it.
constexpr int kGainMargin = 5;
constexpr int kGainCapacity = 500;
// A gained pixel near a track that moved.
constexpr uint8_t kDoubtedGain = 64;

// Whatever the tracks say: the starkest differences, holes in the disparity and very uneven flow.
void clearUnusablePixels(FusionEngine& engine) {
  const auto rule = [](uint8_t seam, uint8_t difference, uint8_t disparity, uint8_t flowVariation) {
    return ((difference == 255) | (disparity == 0) | (flowVariation >= 17)) ? kMaskClear : seam;
  };
  updatePixels(engine.seamMask->luma(), rule, engine.diffMask->luma(), engine.auxWork->luma(),
               engine.flowVarMap->luma());
}

}  // namespace

FaceGain::FaceGain(MemHandle mem) : pixels(mem), watched(mem), regions(createBlobSet(mem, kGainCapacity)) {}

Status findFaceGain(ConstMask plainCut, const FaceBlock& faces, FaceGain& gain) {
  // Two masks of 0 and 255 differ by 0 or 255, whichever of them is set. A pixel that only the
  // plain cut set is marked too, but the merge cannot clear it, since it takes the greater value.
  const auto differ = [](uint8_t favoured, uint8_t plain) { return std::abs(favoured - plain); };
  updatePixels(gain.pixels.view(), differ, plainCut);
  markDilationRing(gain.pixels.view(), kGainMargin);
  RETURN_IF_FAILED(copyIntoBuffer(gain.pixels.view(), gain.watched));
  boundedPlaneOp(gain.watched.view(), 120, Bound::kAtLeast);
  // Labelled before the next line narrows `watched` to the faces, so a moved track near a face's
  // eyes drops its whole region and not only the part at that height.
  RETURN_IF_FAILED(labelBlobs(gain.regions, gain.watched.view(), Connectivity::kFour, kMaskSet));
  markFaceRegions(gain.watched.view(), faces);
  return Status::kOk;
}

FaceTracks checkTracksOnGain(const FusionEngine& engine, int cropWidth, FaceGain& gain) {
  const InclusiveRect& face = engine.frame.wider.faces.rects[0];
  const int faceWidth = saturate<int32_t>(int64_t{face.right} - face.left);
  // The divisions are whole: a face 100 wide gives a reach of 100 / 5 = 20 and a tolerance of 100
  // / 17 = 5, while one of 50 gets the fixed 10 and 3.5.
  const int reach = faceWidth >= 55 ? faceWidth / 5 : 10;
  const float tolerance = faceWidth >= 68 ? static_cast<float>(faceWidth / 17) : 3.5f;
  const Mask pixels = gain.pixels.view();
  const float scale = static_cast<float>(pixels.width) / static_cast<float>(cropWidth);
  const align::MatchList& tracks = engine.matchList;

  FaceTracks found;
  for (int track = 0; track < tracks.count; ++track) {
    const int x = clampIndex(truncateTo(scale * tracks.refX[track]), pixels.width);
    const int y = clampIndex(truncateTo(scale * tracks.refY[track]), pixels.height);
    if (gain.watched.view().at(x, y) == kMaskClear) continue;
    // Only tracks on the face region count towards `unreliable`, but a moved track is noticed on
    // any watched pixel, whatever its match flag.
    if (engine.faceRegionMask->luma().at(x, y) != kMaskClear) {
      ++found.count;
      found.inliers += tracks.matchFlags[track] == align::kMatchAccepted;
    }
    if (std::abs(tracks.refX[track] - tracks.matchX[track]) > tolerance ||
        std::abs(tracks.refY[track] - tracks.matchY[track]) > tolerance) {
      found.anyMoved = true;
      const ImageRect around = clipTo({x - reach, y - reach, x + reach + 1, y + reach + 1}, pixels.bounds());
      updatePixels(pixels.crop(around), [](uint8_t pixel) { return pixel == kMaskSet ? kDoubtedGain : pixel; });
      // Labels start at 1 and blobs at 0; label 0 is no region.
      if (const int32_t label = gain.regions.labelAt(x, y); label > 0)
        gain.regions.blobs[label - 1].index = kDroppedBlob;
    }
  }
  return found;
}

// Takes the greater value, so the gain can add pixels but not clear them. Over a clear pixel, a
// full gain gives 255, and a doubted one 64 in a kept region and 0 elsewhere. `watched` is
// overwritten with the kept regions, so the tracks must have been checked before. The face regions
// come last because they copy the merged seam.
Status mergeFaceGain(FaceGain& gain, Mask seam, Mask faceRegions) {
  const Mask kept = gain.watched.view();
  compactBlobs(gain.regions);
  RETURN_IF_FAILED(labelsToMask(gain.regions, kept));
  const auto merge = [](uint8_t pixel, uint8_t gained, uint8_t inKeptRegion) {
    const bool ignored = (gained == kMaskRing) | ((gained == kDoubtedGain) & (inKeptRegion == 0));
    return ignored ? pixel : std::max(pixel, gained);
  };
  updatePixels(seam, merge, gain.pixels.view(), kept);
  const auto follow = [](uint8_t region, uint8_t pixel) { return region != kMaskClear ? pixel : kMaskClear; };
  updatePixels(faceRegions, follow, seam);
  return Status::kOk;
}

Status cutSeamMask(const FusionEngine& engine, Mask mask) {
  return graphCutSeamMaskScaled(engine.mem, engine.refWork->luma(), engine.alignedWork->luma(), mask, mask,
                                kCutReduction);
}

Status seamMaskWithFaces(FusionEngine& engine, const CropViews& views, float& faceWeight) {
  const Mask seam = engine.seamMask->luma();
  const Mask faceRegions = engine.faceRegionMask->luma();
  FaceBlock& faces = engine.frame.wider.faces;
  FaceGain gain(engine.mem);
  // Both cuts start from the same rough mask, so the copy is taken before either runs, and
  // afterwards the two jobs write separate planes.
  RETURN_IF_FAILED(copyIntoBuffer(seam, gain.pixels));
  engine.faceThread.join();
  clearMaskWhere(faceRegions, engine.contrastMask->luma());

  const auto cutFavouringFaces = [&] {
    RETURN_IF_FAILED(checkBlockAlignment(engine.mem, faces, views, gain.pixels.view(), faceRegions, faceWeight));
    return faceWeight == 0 ? Status::kOk : cutSeamMask(engine, gain.pixels.view());
  };
  RETURN_IF_FAILED(tryJobs(2, [&](int job) { return job == 0 ? cutFavouringFaces() : cutSeamMask(engine, seam); }));
  if (faceWeight == 0) return Status::kOk;

  RETURN_IF_FAILED(findFaceGain(seam, faces, gain));
  const FaceTracks tracks = checkTracksOnGain(engine, views.wider.width, gain);
  if (tracks.anyMoved) faceWeight = std::min(faceWeight, 0.5f);
  if (tracks.unreliable()) {
    fillPlane(faceRegions, kMaskClear);
    return Status::kOk;
  }
  return mergeFaceGain(gain, seam, faceRegions);
}

Status regrowCut(FusionEngine& engine, ConstMask rough) {
  PlaneBuffer<uint8_t> grown(engine.mem);
  RETURN_IF_FAILED(copyIntoBuffer(engine.seamMask->luma(), grown));
  markDilationRing(grown.view(), kRegrowthRadius);
  growFromSeeds(engine.mem, grown.view(), engine.refWork->luma(), kRegrowthTolerance);
  // The test for a clear rough pixel wins over both cut and growth. The limit of 121 keeps out the
  // 30 of unclassified pixels, which stay as the cut left them.
  const auto rule = [](uint8_t seam, uint8_t reached, uint8_t before, uint8_t contrast, uint8_t flowVariation) {
    const bool regained = (reached == kMaskSet) & (before >= 121) & (contrast == 0) & (flowVariation <= 5);
    const uint8_t value = regained ? kMaskSet : seam;
    return before == kMaskClear ? kMaskClear : value;
  };
  updatePixels(engine.seamMask->luma(), rule, grown.view(), rough, engine.contrastMask->luma(),
               engine.flowVarMap->luma());
  return Status::kOk;
}

Status fillSmallHoles(MemHandle mem, Mask seam) {
  // A hole that found no label would be filled, whatever its size.
  BlobSet holes = createBlobSet(mem, kUnlimited);
  RETURN_IF_FAILED(labelBlobs(holes, seam, Connectivity::kEight, kMaskClear));
  filterBlobs(holes, {.minArea = kMinHoleArea});
  return labelsToInverseMask(holes, seam);
}

void clearLargeDifferences(Mask seam, ConstMask diffMask) {
  const auto rule = [](uint8_t pixel, uint8_t difference) { return difference >= 51 ? kMaskClear : pixel; };
  updatePixels(seam, rule, diffMask);
  growByRingVotes(seam, 1, 10, 8);
}

// Falls from 25 to a floor of 16, then drops to 5: a spread of 6 gives 25 - 4 = 21, one of 14
// gives 15.7 and so 16, which holds up to 120.
int seamThreshold(int disparitySpread) {
  return disparitySpread > 120 ? 5 : static_cast<int>(std::max(25 - disparitySpread / 1.5, 16.0));
}

Status seamMaskStage(FusionEngine& engine, const CropViews& views, const SeamSettings& settings, float& faceWeight) {
  engine.faceThread.join();  // it refines the faces, which the tiles look at
  const Mask seam = engine.seamMask->luma();
  RETURN_IF_FAILED(markSeamTiles(engine, views.crop, settings));
  markEnclosedPixels(seam, 1);
  // Comes after `markEnclosedPixels`, which then cannot alter the cleared pixels, and before the
  // copy, so that `regrowCut` keeps them clear.
  clearUnusablePixels(engine);
  PlaneBuffer<uint8_t> rough(engine.mem);
  RETURN_IF_FAILED(copyIntoBuffer(seam, rough));

  const bool hasFaces = !engine.frame.wider.faces.empty();
  RETURN_IF_FAILED(hasFaces ? seamMaskWithFaces(engine, views, faceWeight) : cutSeamMask(engine, seam));

  RETURN_IF_FAILED(regrowCut(engine, rough.view()));
  RETURN_IF_FAILED(fillSmallHoles(engine.mem, seam));
  if (engine.parallaxLevel != kExtremeParallax) clearLargeDifferences(seam, engine.diffMask->luma());
  return Status::kOk;
}

}  // namespace zelvorin::fusion

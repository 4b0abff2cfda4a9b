/*
 * Cuts a small region around a candidate face, integrates it, and slides windows of several sizes
 * over it with a rectangle cascade. Both entry points prepare the region and then call rescanRoi,
 * which runs scanPass for one size after another; scanPass hands each hit to mergeRoiHit. A face
 * counts as confirmed once two similar hits have merged. The region's integrals, the hit list, the
 * group counter and the orientation all live in the context, so the region must be cut and
 * integrated before a scan.
 */
#include "face/engine/verification.h"

#include "face/cascade/rect_evaluation.h"
#include "face/image/centred_crop.h"
#include "face/image/integral.h"

namespace zelvorin::face {
namespace {

// The index runs from the largest scale to the smallest, and the side is 20 times the scale,
// rounded: 1.44 gives 28.8 and so 29.
struct ScanPass {
  int scaleIndex;
  double scale;
  int windowSide;
};

// The size of the given box comes first, then the others by their distance from it.
constexpr ScanPass kPasses[] = {{2, 1.44, 29}, {1, 1.728, 35}, {3, 1.2, 24}, {0, 2.0736, 41}, {4, 1.0, 20}};

// Steps are in 1024ths of a region pixel: two pixels for the coarse scan, one and a half for the
// two largest windows outside verify mode, and one otherwise.
int stepOf(const FaceEngineContext& context, const ScanPass& pass) {
  if (context.allPoses == 0) return 2048;
  return !context.verifyMode && pass.scaleIndex <= 1 ? 1536 : 1024;
}

// A face narrower than kRegionFaceSide keeps the scale 1, so hits on it are mapped back without
// shrinking.
RegionPlace placeOf(const FaceRect& face) {
  return {{(face.left + face.right + 1) / 2, (face.top + face.bottom + 1) / 2},
          std::max(static_cast<float>(face.width()) / kRegionFaceSide, 1.0f)};
}

// One axis of the region: the part that the frame covers, in the frame (inclusive) and in the region (exclusive).
struct Coverage {
  int frameFirst, frameLast, regionBegin, regionEnd;
};

// faceWidth must not be 0, as it is a divisor. When centre - reach is -10, the frame part starts
// at 0 and the region part starts at the region equivalent of 10 pixels, so that the face stays
// centred.
Coverage coverageOf(int centre, int faceWidth, int frameSize) {
  const auto inRegion = [&](int pixels) {
    return static_cast<float>(pixels) * kRegionFaceSide / static_cast<float>(faceWidth);
  };
  const int reach = truncateTo(double{static_cast<float>(kRegionSide * faceWidth) / kRegionFaceSide} + 0.5) / 2;
  const int first = std::max(centre - reach, 0);
  const int last = std::min(centre + reach, frameSize - 1);
  const int begin = truncateTo(inRegion(first - (centre - reach)));
  return {first, last, begin, begin + std::min(truncateTo(double{inRegion(last - first + 1)} + 0.5), kRegionSide)};
}

// The face's width sets both axes, as it does when hits are mapped back.
bool cutRegion(const FaceEngineContext& context, FacePoint centre, int faceWidth) {
  const Coverage x = coverageOf(centre.x, faceWidth, context.image.width);
  const Coverage y = coverageOf(centre.y, faceWidth, context.image.height);
  return cropResizeRoi(context, {x.frameFirst, y.frameFirst, x.frameLast, y.frameLast},
                       {x.regionBegin, y.regionBegin, x.regionEnd, y.regionEnd});
}

void integrateRegion(const WorkingImages& images) {
  integralWithSquares(*images.regionImage, *images.regionIntegral, images.squareIntegral);
}

enum class ScanResult { kNothing, kMerged, kOutOfMemory };

ScanResult scanPass(FaceEngineContext& context, RectCascade& cascade, const ScanPass& pass, int pose, RegionPlace place,
                    RoiHit& merged) {
  const int32_t scaleQ10 = truncateTo(place.scale * 1024);
  // Adding 512 rounds to the nearest frame pixel. At scale 2 a window of 29 becomes 58.
  const auto inFrame = [&](int pixels) { return static_cast<int>((int64_t{pixels} * scaleQ10 + 512) >> 10); };
  const int step = stepOf(context, pass);
  const int end = (kRegionSide - pass.windowSide) * 1024;
  setRectCascadeScale(cascade, pass.scale);
  // Positions keep their fraction between steps, so a step of 1536 puts the origins 0, 2, 3 and 5
  // pixels past the margin.
  for (int down = kScanMargin * 1024; down < end; down += step) {
    for (int across = kScanMargin * 1024; across < end; across += step) {
      const FacePoint origin{(across + 512) >> 10, (down + 512) >> 10};
      int32_t score = 0;
      if (testRectWindow(cascade, origin, context.orientation, pass.scaleIndex, score) != kWindowPassed) continue;
      const RoiHit hit{score, faceCode(pose, context.orientation), place.centre.x + inFrame(origin.x - kRegionSide / 2),
                       place.centre.y + inFrame(origin.y - kRegionSide / 2), inFrame(pass.windowSide)};
      // The hit has to be in the list before mergeRoiHit runs, which takes the last entry as the
      // newest.
      if (!context.hits().push(hit)) return ScanResult::kOutOfMemory;
      if (mergeRoiHit(context.hits(), context, merged)) return ScanResult::kMerged;
    }
  }
  return ScanResult::kNothing;
}

}  // namespace

// A hit without a partner gets the next group number and stays in the list, where later windows
// can match it.
bool mergeRoiHit(const HitList& hits, FaceEngineContext& context, RoiHit& merged) {
  RoiHit& newest = hits[-1];
  RoiHit* earlier = findSimilarToNewest(hits);
  if (earlier == nullptr) {
    newest.groupOrHeight = context.groupCounter++;
    return false;
  }
  merged = mergePair(*earlier, newest);
  return true;
}

bool rescanRoi(FaceEngineContext& context, RectCascade& cascade, int pose, RegionPlace place, FaceRect& refined) {
  const StageLimit limit(cascade, cascade.stageCount - (context.verifyMode ? 1 : 0));
  context.groupCounter = 1;
  ScanResult result = ScanResult::kNothing;
  RoiHit merged;
  // Hits are kept from one pass to the next, so a window of 29 can merge with one of 35. Unless
  // allPoses is 1, the scan ends after the first size.
  for (const ScanPass& pass : kPasses) {
    result = scanPass(context, cascade, pass, pose, place, merged);
    if (result != ScanResult::kNothing || context.allPoses != 1) break;
  }
  context.hits().clear();
  // Running out of memory counts as an unconfirmed face here, just as finding nothing does.
  if (result != ScanResult::kMerged) return false;
  // Clearing the lowest bit makes the inclusive box odd in width: sizes 58 and 59 both give 59
  // pixels.
  const int span = merged.size & ~1;
  refined = {merged.x, merged.y, merged.x + span, merged.y + span};
  return true;
}

// All poses scan the same integrals, so the region is cut just once. The box changes only on
// success, and setting the status is left to the caller.
bool verifyFaceRect(FaceEngineContext& context, FaceSlot& slot) {
  const RegionPlace place = placeOf(slot.rect);
  if (!cutRegion(context, place.centre, slot.rect.width())) return false;
  integrateRegion(context.images);
  context.orientation = slot.code;
  for (int pose = 0; pose < (context.allPoses != 0 ? kPoseCount : 1); ++pose) {
    if (rescanRoi(context, *context.cascades.rect[pose], pose, place, slot.rect)) {
      slot.code = faceCode(pose, context.orientation);
      return true;
    }
  }
  return false;
}

void verifyFaceRectNearest(FaceSlotTable& table, FaceEngineContext& context) {
  context.hits().clear();
  for (FaceSlot& slot : table.inUse()) {
    if (!slot.holdsFace() || slot.verified) continue;
    const int pose = slot.code - faceCode(0, context.orientation);
    // A pose without a cascade of its own is checked with the frontal one, while the hits still
    // carry the pose as given.
    RectCascade& cascade = *context.cascades.rect[pose > kFrontal && pose < kPoseCount ? pose : kFrontal];
    const RegionPlace place = placeOf(slot.rect);
    cropResizeFixed10(context.images.regionImage->view(), context.images.frameImage->view(), place.scale, place.centre);
    integrateRegion(context.images);
    if (!rescanRoi(context, cascade, pose, place, slot.rect)) {
      // Emptied slots leave gaps in the table, and the count stays as it was.
      slot.status = SlotStatus::kNone;
      slot.rect = {};
    }
    slot.verified = true;
  }
}

}  // namespace zelvorin::face

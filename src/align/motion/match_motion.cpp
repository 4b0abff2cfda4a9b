/*
 * Turns a list of tracked pairs into a coarse motion grid, with each step working on what the one
 * before left in the list. Displacements are computed for the pairs, RANSAC then settles which
 * flags stay accepted, and the grid fit comes last. The two public functions share one routine and
 * differ in the RANSAC fit and the grid mode they pass to it.
 */
#include "align/motion/match_motion.h"

#include <algorithm>
#include <span>

#include "align/motion/grid_motion.h"
#include "align/motion/ransac.h"

namespace zelvorin::align {
namespace {

using RansacFit = Status (*)(const PointPairs&, std::span<int32_t>, AffineModel&);

// Even a rejected pair outside the region becomes undecided.
void limitToRegion(MatchList& list, const ImageRect& region) {
  for (int i = 0; i < list.count; ++i) {
    const float x = list.refX[i];
    const float y = list.refY[i];
    // The test is negated so that a NaN coordinate, which fails every comparison, also counts as
    // outside.
    if (!(x >= region.left && x < region.right && y >= region.top && y < region.bottom)) {
      list.matchFlags[i] = kMatchUndecided;
    }
  }
}

void computeDisplacements(MatchList& list) {
  for (int i = 0; i < list.count; ++i) {
    list.dispX[i] = list.refX[i] - list.matchX[i];
    list.dispY[i] = list.refY[i] - list.matchY[i];
  }
}

// Keeps the pairs that follow the main motion, and those that follow a second one among its outliers.
Status keepTwoMotions(MatchList& list, RansacFit ransacFit, std::span<int32_t> first, std::span<int32_t> second) {
  const PointPairs pairs{list.refX.data(), list.refY.data(), list.matchX.data(), list.matchY.data(), list.count};
  AffineModel model;
  // The first pass works on a copy, so the list still shows which pairs were accepted before it,
  // and keeps its flags if that pass fails.
  std::copy_n(list.matchFlags.begin(), list.count, first.begin());
  RETURN_IF_FAILED(ransacFit(pairs, first, model));

  for (int i = 0; i < list.count; ++i) {
    // If 100 pairs were accepted and the first pass keeps 60, the other 40 go to the second; when
    // that keeps 25, 85 end up accepted.
    const bool removed = list.matchFlags[i] == kMatchAccepted && first[i] == kMatchUndecided;
    second[i] = removed ? kMatchAccepted : kMatchUndecided;
  }
  // Failure here only means that there is no second motion. The pass may have changed its flags
  // before failing, so they are then ignored.
  const bool hasSecondMotion = !failed(ransacFit(pairs, second, model));
  for (int i = 0; i < list.count; ++i) {
    list.matchFlags[i] = hasSecondMotion && second[i] == kMatchAccepted ? kMatchAccepted : first[i];
  }
  return Status::kOk;
}

Status fitMatchMotion(const MotionFitContext& context, MatchList& list, const PlanarImage& working,
                      const ImageRect* region, RansacFit ransacFit, GridFitMode mode) {
  Buffer<int32_t> firstFlags(context.mem);
  Buffer<int32_t> secondFlags(context.mem);
  RETURN_IF_FAILED(firstFlags.allocate(list.count));
  RETURN_IF_FAILED(secondFlags.allocate(list.count));

  limitToRegion(list, region != nullptr ? *region : working.bounds());
  computeDisplacements(list);
  RETURN_IF_FAILED(keepTwoMotions(list, ransacFit, firstFlags, secondFlags));

  const Status status =
      fitGridMotion(context.mem, list, {working.width, working.height, context.auxWork, context.dispLimit, mode});
  if (context.dispMax - context.dispMin <= context.dispLimit) countGridOutliers(list);
  return status;
}

}  // namespace

Status fitMatchMotionA(const MotionFitContext& context, MatchList& list, const PlanarImage& working,
                       const ImageRect* region) {
  return fitMatchMotion(context, list, working, region, ransacFitA, GridFitMode::kAllPoints);
}

Status fitMatchMotionB(const MotionFitContext& context, MatchList& list, const PlanarImage& working,
                       const ImageRect* region) {
  return fitMatchMotion(context, list, working, region, ransacFitB, GridFitMode::kCellLists);
}

}  // namespace zelvorin::align

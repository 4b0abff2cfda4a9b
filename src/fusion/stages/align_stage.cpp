/*
 * Follows points along the dense flow, fits grid motions to the resulting tracks and takes those
 * motions out of the flow maps. The tracks stay in engine.matchList, which passes through forward
 * tracking, fitting, filtering on flow variation, a backward check and grading on contrast. A
 * textured frame gets an extra, finer fit first. The order is fixed: the backward check releases
 * the tracker, and the maps take the coarse correction only once every check has passed.
 */
#include "fusion/stages/align_stage.h"

#include <algorithm>

#include "align/motion/grid_motion.h"
#include "align/motion/match_motion.h"
#include "fusion/scale_rect.h"
#include "fusion/stages/track_filters.h"
#include "fusion/stages/valid_rect.h"
#include "runtime/plane_copy.h"

namespace zelvorin::fusion {
namespace {

constexpr int kMaxTracks = 5000;
constexpr int kCoarseGridShift = 7;
constexpr int kFineGridShift = 5;

using MotionFit = decltype(align::fitMatchMotionA);

Status fitMotion(FusionEngine& engine, MotionFit& fit, align::MatchList& list, const PlanarImage& outView) {
  const align::MotionFitContext context = {engine.mem, engine.auxWork->luma(), engine.dispMax, engine.dispMin,
                                           engine.dispLimit};
  // The sides go to even coordinates by rounding towards zero, so a left side of 13 becomes 12 and
  // a right side of 101 becomes 100.
  const ImageRect region = truncateSides(validRectIn(engine, outView), 2);
  const Status status = fit(context, list, outView, &region);
  return failed(status) ? failAlignment(engine, status) : Status::kOk;
}

Status trackAlongFlow(FusionEngine& engine, const PlanarImage& narrower, const PlanarImage& outView) {
  align::MatchList& list = engine.matchList;
  RETURN_IF_FAILED(createTrackList(engine.mem, list, outView, TrackGrid::kCoarse));
  const Status status = align::featureTrackerTrackWithFlow(engine.tracker.get(), narrower, engine.flowMapX.view(),
                                                           engine.flowMapY.view(), list, engine.lutRef);
  // An empty list counts as a failure even when the tracker reports success. failAlignment then
  // turns that kOk into kUnsupported.
  return failed(status) || list.count == 0 ? failAlignment(engine, status) : Status::kOk;
}

// A textured frame has tracks enough for a finer grid. Its motion is taken out of the tracks, and out of a saved copy
// of the flow, before the coarse fit sees them.
Status removeFineMotion(FusionEngine& engine, const PlanarImage& outView) {
  align::MatchList fine;
  RETURN_IF_FAILED(createTrackList(engine.mem, fine, outView, TrackGrid::kFine));
  // The tracks move to a list of their own because the grid spacing is chosen when a list is
  // created. The coarse list takes them back at the end.
  RETURN_IF_FAILED(align::copyMatchList(fine, engine.matchList));
  RETURN_IF_FAILED(fitMotion(engine, align::fitMatchMotionB, fine, outView));

  // The engine's own maps stay untouched here. If this step or the coarse fit fails, alignStage
  // returns before the swap and they still hold the uncorrected flow.
  RETURN_IF_FAILED(copyIntoBuffer(engine.flowMapX.view(), engine.savedFlowX));
  RETURN_IF_FAILED(copyIntoBuffer(engine.flowMapY.view(), engine.savedFlowY));
  align::subtractGridMotion(outView.bounds(), engine.savedFlowX.view(), engine.savedFlowY.view(), fine);
  align::applyGridMotion(fine);
  return align::copyMatchList(engine.matchList, fine);
}

TrackMap trackMapOf(const PlanarImage& workImage, const PlanarImage& outView) {
  // The factor leads from crop to work image and comes from the widths alone: a work image 1000
  // wide for a crop 4000 wide gives 0.25.
  return {workImage.luma(), static_cast<float>(workImage.width) / static_cast<float>(outView.width)};
}

Status checkTracksBackwards(FusionEngine& engine, const PlanarImage& narrower) {
  RETURN_IF_FAILED(align::featureTrackerTrack(engine.tracker.get(), narrower, engine.matchList, engine.lutAux));
  align::resetMatchFlags(engine.matchList);
  // The tracker has done both of its passes and is released here, so nothing after this step may
  // use it.
  engine.tracker.reset();
  return Status::kOk;
}

}  // namespace

Status alignStage(FusionEngine& engine, const PlanarImage& narrower, const PlanarImage& outView) {
  RETURN_IF_FAILED(trackAlongFlow(engine, narrower, outView));
  const bool textured = engine.frameClass == kTextured;
  if (textured) RETURN_IF_FAILED(removeFineMotion(engine, outView));
  RETURN_IF_FAILED(fitMotion(engine, align::fitMatchMotionA, engine.matchList, outView));
  if (textured) {
    // The saved maps already lack the fine motion. They become the engine's maps now, so that the
    // subtraction at the end of the stage removes the coarse motion from them and both corrections
    // add up.
    std::swap(engine.flowMapX, engine.savedFlowX);
    std::swap(engine.flowMapY, engine.savedFlowY);
  }

  RETURN_IF_FAILED(filterTracks(engine, narrower, outView));
  RETURN_IF_FAILED(checkTracksBackwards(engine, narrower));
  RETURN_IF_FAILED(gradeTracksOnContrast(engine, outView));

  align::subtractGridMotion(outView.bounds(), engine.flowMapX.view(), engine.flowMapY.view(), engine.matchList);
  return Status::kOk;
}

Status createTrackList(MemHandle mem, align::MatchList& list, const PlanarImage& outView, TrackGrid grid) {
  const int shift = grid == TrackGrid::kCoarse ? kCoarseGridShift : kFineGridShift;
  return align::createMatchList(mem, list, kMaxTracks, outView.width, outView.height, shift);
}

Status gradeTracksOnContrast(FusionEngine& engine, const PlanarImage& outView) {
  return validatePoints(engine.matchList, trackMapOf(*engine.contrastMask, outView), engine.disparitySpread() / 4);
}

Status filterTracks(FusionEngine& engine, const PlanarImage& narrower, const PlanarImage& outView) {
  align::MatchList& list = engine.matchList;
  const int spread = engine.disparitySpread();
  const TrackMap variation = trackMapOf(*engine.flowVarMap, outView);
  // The more depth a scene has, the less of the flow's variation counts as even.
  const auto evenBelow = [&](double least) { return static_cast<int>(std::max(15 - spread / 1.5, least)); };

  // With a spread of 6 the limit is 15 - 4 = 11. With 18 it would be 3, which a softly textured
  // frame keeps and others raise to 4.
  const TrackFilter byGrid = {variation, evenBelow(engine.frameClass == kSoftlyTextured ? 2 : 4), outView.width,
                              outView.height};
  RETURN_IF_FAILED(filterPointsByGrid(engine.mem, byGrid, list, engine.frameClass));
  // Read only after the grid filter, which receives the frame class and may change it to
  // kPoorlyTracked.
  const bool poorlyTracked = engine.frameClass == kPoorlyTracked;
  if (poorlyTracked) filterPointsByMask({variation, evenBelow(2), narrower.width, narrower.height}, list);

  // Both bounds are exclusive: a dispLimit of 10 admits spreads from 11 to 19. Within them the
  // outliers are counted when too few tracks are usable or the frame is poorly tracked, and only
  // in the latter case does that count replace usableCount.
  const bool nearlyFlat = engine.dispLimit < spread && spread < 2 * engine.dispLimit;
  if (nearlyFlat && (list.usableCount < usableThreshold(list.count) || poorlyTracked)) {
    const int outliers = align::countGridOutliers(list);
    if (poorlyTracked) list.usableCount = outliers;
  }
  return Status::kOk;
}

void reclassifyByTrackCount(FusionEngine& engine) {
  const bool soft = engine.frameClass == kSoftlyTextured || engine.frameClass == kPoorlyTracked;
  // Poorly tracked frames are included, not just softly textured ones. A frame with exactly
  // kManyTracks tracks keeps its class.
  if (soft && engine.parallaxLevel != kNoParallax && engine.matchList.count < kManyTracks)
    engine.frameClass = kFewTracks;
}

Status failAlignment(FusionEngine& engine, Status cause) {
  engine.metaData.status = FrameFailure::kAlignment;
  return cause == Status::kOutOfMemory ? Status::kOutOfMemory : Status::kUnsupported;
}

}  // namespace zelvorin::fusion

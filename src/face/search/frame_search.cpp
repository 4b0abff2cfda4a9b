/*
 * Searches one resampled frame for faces at falling scales and converts the faces found back to
 * frame pixels. detectFrameFaces prepares the working image and the skin statistics,
 * detectFullFrame creates the hit lists, and PyramidWalk then builds the views and integrals of
 * each level before it tests windows on them. Hits that find no partner stay in the raw list
 * across levels, and are regrouped once the last level is done. The walk keeps its progress in the
 * shared FrameSearch and context, so the level, the orientation and the carry flag must be right
 * before a list is collected or tested.
 */
#include "face/search/frame_search.h"

#include <cfloat>
#include <cmath>

#include "face/engine/verification.h"
#include "face/image/integral.h"
#include "face/search/candidates.h"
#include "face/search/grouping.h"

namespace zelvorin::face {
namespace {

constexpr uint8_t kPaddingGray = 128;

// Windows are listed more densely where one of their pixels covers more of the frame: from scales 1.8 and 3.5 on.
constexpr int kDenserGridQ10 = 1843;
constexpr int kDensestGridQ10 = 3584;

// Moves the image from the top left corner to the middle of its border, in place. The rows run
// upwards because row y takes its pixels from row y - 10: row 30 is filled from row 20 before row
// 20 itself is overwritten.
void padView(Plane<uint8_t> view, FaceSize inner) {
  const int width = inner.width + 2 * kPadding;
  for (int y = inner.height + 2 * kPadding - 1; y >= 0; --y) {
    std::fill_n(view.row(y), width, kPaddingGray);
    if (y >= kPadding && y < inner.height + kPadding)
      std::copy_n(view.row(y - kPadding), inner.width, view.row(y) + kPadding);
  }
}

// The loop over the scales and orientations.
class PyramidWalk {
 public:
  explicit PyramidWalk(FrameSearch& search)
      : search_(search), context_(search.context), plan_(planPyramid(search.workingSize)), scale_(plan_.topScale) {
    if (context_.mode >= kSearchUpright && context_.mode <= kSearchUpsideDown) {
      context_.orientation = kUpright + context_.mode - kSearchUpright;
    }
    if (context_.mode == kSearchThreeOrientations) lastOpenOrientation_ = kTopAtRight;
    if (context_.mode == kSearchAllOrientations) lastOpenOrientation_ = kUpsideDown;
    locked_ = lastOpenOrientation_ == 0;
  }

  void run() {
    do {
      // Runs before the level is built, so a face found on one level raises the limit at the start
      // of the next. The loop tests its condition last, so even a tiny image gets one level.
      updateMaxFaceSize(search_);
      levelFits_ = buildLevel();
      searchOrientations();
      stepDown();
    } while (scale_ >= search_.minScale);

    if (locked_) {
      regroupOwnOrientation();
    } else {
      regroupByOrientation();
    }
    admitLeftoverHits(search_);
  }

 private:
  // False for a level that is too large for the views, and so for the rows of the integrals.
  bool buildLevel() {
    const FaceSize size{truncateTo(search_.workingSize.width / scale_),
                        truncateTo(search_.workingSize.height / scale_)};
    // A working image of 320 by 240 at scale 12 gives 26 by 20 pixels. The shorter side is below
    // 25, so the border makes it 46 by 40, and that size has to fit the views.
    const bool padded = std::min(size.width, size.height) < kMinUnpaddedSide;
    const int border = padded ? 2 * kPadding : 0;
    const FaceSize whole{size.width + border, size.height + border};
    search_.level = {scale_, truncateTo(scale_ * 1024), whole, padded};
    if (std::max(whole.width, whole.height) > context_.workingSize) return false;

    const WorkingImages& images = context_.images;
    context_.viewScale = static_cast<float>(scale_);
    context_.viewSize = size;
    prepareFrameImage(context_, false);
    if (padded) padView(images.views[0]->view(), size);
    // Carried candidates keep their normalisation.
    buildIntegralU16Squares(images.views[0]->view().crop({0, 0, whole.width, whole.height}),
                            images.integral16->view<uint16_t>(),
                            search_.carryStep ? Plane<uint32_t>() : images.squareIntegral->view<uint32_t>());
    // View 0 is the source of the integral and is left alone. The others are derived from the
    // integral, so it must be complete, border included, before this loop.
    for (int level = 1; level < kViewCount; ++level) {
      boxMeanFromIntegral16(*images.views[level], *images.integral16, whole, level);
    }
    return true;
  }

  // The first orientation that shows a face is the only one from then on.
  void searchOrientations() {
    if (locked_) return searchOrientation(true);
    for (context_.orientation = kUpright; context_.orientation <= lastOpenOrientation_; ++context_.orientation) {
      searchOrientation(context_.orientation == kUpright);
      const auto slots = search_.table.inUse();
      // On a lock the function returns before the reset below, so the context keeps the
      // orientation that showed the face, and later levels search just that one.
      locked_ = std::any_of(slots.begin(), slots.end(), [](const FaceSlot& slot) { return slot.holdsFace(); });
      if (locked_) return;
    }
    context_.orientation = kUpright;
  }

  void searchOrientation(bool firstOfLevel) {
    if (scale_ > plan_.switchScale) {
      if (levelFits_) searchCoarse();
      prepareForPairs();
    } else if (levelFits_) {
      searchPaired(firstOfLevel);
    }
    groupCandidates(search_, context_.hits());
    verifyFaceRectNearest(search_.table, context_);
  }

  CandidateList listOf(int orientation) const {
    const WorkingImages& images = context_.images;
    return {images.candidates.subspan(images.firstCandidates[orientation - 1]),
            search_.candidateCounts[orientation - 1]};
  }

  void collect(int orientation, int stepQ10) {
    for (const Owned<PointCascade>& cascade : context_.cascades.point) setCascadeScaleU16(*cascade, 1.0);
    const std::span<Candidate> room = listOf(orientation).room;
    const int count = search_.candidateCounts[orientation - 1] = collectCandidatePositions(search_, room, stepQ10);
    pointCandidateInvStdDev(*context_.cascades.point[kFrontal], kScaleCount - 1, room.first(count));
  }

  // Averages of two or more similar hits move to the list of the orientation. Single hits stay in
  // `hits`, where a later pose or scale may still give them a partner.
  void mergeHits(const HitList& hits, int orientation) {
    mergeCandidateLists(search_.mem, hits, context_.hitLists[orientation - 1], orientation, search_.scratch);
  }

  void searchCoarse() {
    const int orientation = context_.orientation;
    search_.carriedCounts[orientation - 1] = {};
    collect(orientation, search_.level.scaleQ10 > kDenserGridQ10 ? 1024 : 1536);
    for (int pose = 0; pose < kPoseCount; ++pose) {
      verifyCandidatesCoarse(search_, pose, listOf(orientation));
      mergeHits(search_.rawHits, orientation);
    }
  }

  // The step into the paired zone toggles the phase. Toggling it once before makes that step a fresh one; where that
  // does not happen, it is a carry step with nothing carried, and is skipped.
  void prepareForPairs() {
    if (std::abs(kScaleStep * plan_.switchScale - scale_) >= double{FLT_EPSILON}) return;
    const bool singleOrientation = context_.mode >= kSearchUpright && context_.mode <= kSearchCurrentOrientation;
    if (singleOrientation || context_.orientation == lastOpenOrientation_ || !context_.hits().empty()) {
      // With the flag clear, this sets it and stepDown clears it again, so the first paired level
      // is fresh. Without this toggle stepDown would set it, find nothing carried and skip a
      // scale.
      search_.carryStep = !search_.carryStep;
    }
  }

  // All orientations share the first list.
  void searchPaired(bool firstOfLevel) {
    const int scaleQ10 = search_.level.scaleQ10;
    const int stepQ10 = scaleQ10 > kDensestGridQ10 ? 1024 : scaleQ10 > kDenserGridQ10 ? 1536 : 2048;
    // Later orientations of a level reuse this list, and a carry step tests what the fresh step
    // left in it. Collecting or resetting the counts in either case would lose carried candidates.
    if (firstOfLevel && !search_.carryStep) {
      search_.carriedCounts = {};
      collect(kUpright, stepQ10);
    }
    for (int pose = 0; pose < kPoseCount; ++pose) {
      // The skip distance follows the grid: a step of 1.5 pixels, 1536, gives 2, and a step of 2
      // pixels, 2048, gives 3.
      verifyCandidatesByPose(search_, pose, listOf(kUpright), (stepQ10 >> 10) + 1);
    }
    mergeHits(search_.rawHits, context_.orientation);
  }

  bool nothingCarried() const {
    const auto& counts = search_.carriedCounts;
    return locked_ ? counts[context_.orientation - 1] == std::array<int32_t, kPoseCount>{}
                   : counts == decltype(search_.carriedCounts){};
  }

  void stepDown() {
    scale_ *= kScaleStepDown;
    if (scale_ <= plan_.switchScale) search_.carryStep = !search_.carryStep;
    // A carry step without candidates would test nothing, so its scale is passed over and the one
    // after it becomes a fresh step.
    if (search_.carryStep && nothingCarried()) {
      scale_ *= kScaleStepDown;
      search_.carryStep = false;
    }
  }

  // Copies the raw hits whose codes lie from `first` to `last`. False when memory runs out.
  bool selectHits(int32_t first, int32_t last, const HitList& selection) const {
    for (const RoiHit& hit : search_.rawHits) {
      if (hit.code >= first && hit.code <= last && !selection.push(hit)) return false;
    }
    return true;
  }

  HitList newList() const { return HitList::create(search_.rawHits.get()->storage, search_.mem); }

  void regroupOwnOrientation() {
    const int orientation = context_.orientation;
    const HitList own = newList();
    const bool selected = own && selectHits(faceCode(kFrontalGroup, orientation), faceCode(15, orientation), own);
    // Hits of other orientations are dropped here. When the copy failed the list stays empty, so
    // admitLeftoverHits finds no hits either.
    search_.rawHits.clear();
    if (!selected) return;
    mergeHits(own, orientation);
    search_.rawHits.pushAll(own);
    groupCandidates(search_, context_.hits());
    verifyFaceRectNearest(search_.table, context_);
  }

  // No face has settled the orientation. The first one with a group that gets no slot does so now.
  void regroupByOrientation() {
    std::array<HitList, kTopAtRight> lists;
    bool selected = true;
    for (int orientation = kUpright; orientation <= kTopAtRight; ++orientation) {
      const HitList& list = lists[orientation - 1] = newList();
      const int32_t last = orientation == kTopAtRight ? INT32_MAX : faceCode(kFrontalGroup, orientation + 1) - 1;
      selected = selected && list && selectHits(faceCode(kFrontalGroup, orientation), last, list);
    }
    search_.rawHits.clear();
    if (!selected) return;
    // Stops at the first orientation that still has a group after grouping. The lists of the
    // orientations after it are not put back, so their single hits cannot become leftover faces.
    for (int orientation = kUpright; orientation <= kTopAtRight && !locked_; ++orientation) {
      mergeHits(lists[orientation - 1], orientation);
      groupCandidates(search_, context_.hitLists[orientation - 1]);
      search_.rawHits.pushAll(lists[orientation - 1]);
      locked_ = !context_.hitLists[orientation - 1].empty();
      if (locked_) context_.orientation = orientation;
    }
    verifyFaceRectNearest(search_.table, context_);
  }

  FrameSearch& search_;
  FaceEngineContext& context_;
  PyramidPlan plan_;
  double scale_;
  int lastOpenOrientation_ = 0;  // 0 in the modes that name one orientation
  bool locked_ = false;
  bool levelFits_ = false;
};

bool isMostlySet(Plane<const uint8_t> map) {
  int64_t clear = 0;
  for (int y = 0; y < map.height; ++y) clear += std::count(map.row(y), map.row(y) + map.width, 0);
  return 2 * clear <= int64_t{map.width} * map.height;
}

}  // namespace

PyramidPlan planPyramid(FaceSize workingSize) {
  const double largest = (std::min(workingSize.width, workingSize.height) - 1) / double{kWindowSide};
  double product = 1;
  int steps = 0;
  for (; product < largest; ++steps) product *= kScaleStep;
  // The coarse zone takes one scale more when that leaves the others in whole pairs. The scales are compared for
  // equality, so they must be divided down one step at a time.
  const double top = product / kScaleStep;
  const double twoDown = top / kScaleStep / kScaleStep;
  // With 7 steps the top is the 6th power of kScaleStep and the switch the 3rd: three coarse
  // scales, then powers 3 to 0 as two pairs. With 6 steps the top is the 5th power and the switch
  // again the 3rd, which leaves two coarse scales.
  return {top, steps % 2 == 1 ? twoDown / kScaleStep : twoDown};
}

void updateMaxFaceSize(FrameSearch& search) {
  for (const FaceSlot& slot : search.table.inUse()) {
    if (slot.rect.width() <= search.largestFaceWidth) continue;
    search.largestFaceWidth = slot.rect.width();
    // A face 100 pixels wide raises the limit to about 2. The limit never falls, since smaller
    // faces are skipped above.
    search.minScale = std::max<double>(search.minScale, static_cast<float>(search.largestFaceWidth * 0.4 * 0.05));
  }
}

Status detectFullFrame(FrameSearch& search, MemStorage& storage) {
  // The lists live in the caller's storage and end with it, so each search has to create them
  // anew.
  for (HitList* list : {&search.rawHits, &search.knownFaces, &search.scratch}) {
    *list = HitList::create(&storage, search.mem);
    if (!*list) return Status::kOutOfMemory;
  }
  if (!search.context.createHitLists(&storage, search.mem)) return Status::kOutOfMemory;
  search.context.groupCounter = 1;
  PyramidWalk(search).run();
  return Status::kOk;
}

Status detectFrameFaces(FrameSearch& search, MemStorage& storage) {
  FaceEngineContext& context = search.context;
  const WorkingImages& images = context.images;
  prepareFrameImage(context, true);
  // Decided before the walk, because admitting faces clears parts of the skin map.
  search.skinRich = isMostlySet(images.skinMap->view());
  if (search.skinRich) {
    buildCandidateMap(images.frameImage->view().crop({0, 0, search.workingSize.width, search.workingSize.height}),
                      images.edgeIntegral->view<uint32_t>());
  }
  const Status status = detectFullFrame(search, storage);

  writeFaceResults(context.result, search.table);
  // At a frameScale of 1.5 the factor is 1536, and a coordinate of 101 becomes 151, rounded down.
  // The 64-bit factor keeps the product from overflowing.
  const int64_t scaleQ10 = truncateTo(context.frameScale * 1024);
  const auto inFrame = [&](int at) { return static_cast<int32_t>(scaleQ10 * at >> 10); };
  for (FaceRect& r : std::span(context.result.rects, static_cast<size_t>(context.result.count))) {
    r = {inFrame(r.left), inFrame(r.top), inFrame(r.right), inFrame(r.bottom)};
  }
  return status;
}

}  // namespace zelvorin::face

#include "face/search/grouping.h"

#include <cstdlib>

namespace zelvorin::face {
namespace {

// A group of more hits than this needs no second opinion from the rectangle cascades.
constexpr int kSureCount = 3;
// A single hit needs more than this score.
constexpr int kLeftoverScore = 100;
// Among upright hits of equal count, one narrower than this is preferred whatever its score.
constexpr int kNarrowHit = 25;

// The classes that a predicate connects in a list.
class Classes {
 public:
  template <bool kTogether(const RoiHit&, const RoiHit&)>
  static Classes of(const HitList& hits, MemHandle mem) {
    Classes classes;
    classes.storage_ = OwnedStorage(createChildMemStorage(hits.get()->storage, mem), {mem});
    if (!classes.storage_) return classes;
    const auto together = [](const void* a, const void* b, void*) -> int {
      return kTogether(*static_cast<const RoiHit*>(a), *static_cast<const RoiHit*>(b));
    };
    Sequence* labels = nullptr;
    classes.count = seqPartition(mem, hits.get(), classes.storage_.get(), &labels, together, nullptr, false);
    classes.labels = {labels, mem};
    return classes;
  }

  int count = 0;
  SequenceOf<int32_t> labels;  // tests false when memory ran out

 private:
  OwnedStorage storage_;
};

// The sums over a class of similar hits.
struct HitSums {
  int64_t x = 0;
  int64_t y = 0;
  int64_t size = 0;
  int32_t count = 0;
  int32_t score = 0;
  int32_t code = 0;

  void add(const RoiHit& hit, int orientation) {
    const int32_t frontalGroup = faceCode(kFrontalGroup, orientation);
    x += hit.x;
    y += hit.y;
    size += hit.size;
    score = count++ == 0 ? hit.score : std::max(score, hit.score);
    if (code != frontalGroup) code = hit.code == faceCode(kFrontal, orientation) ? frontalGroup : hit.code;
  }

  RoiHit average() const {
    const auto mean = [&](int64_t sum) {
      return static_cast<int32_t>(count == 1 ? sum : (count + 2 * sum) / (2 * count));
    };
    return {score, code, mean(x), mean(y), mean(size), mean(size), count};
  }
};

bool contains(const FaceRect& box, int x, int y) { return toExclusive(box).contains(x, y); }
bool holdsCentre(const FaceRect& box, const RoiHit& hit) {
  return contains(box, hit.x + hit.size / 2, hit.y + hit.height() / 2);
}

// A face covers a little more than its box, towards its neck. With its top at the right it covers less instead.
FaceRect coveredBox(FaceRect box, int orientation) {
  const int extra = box.width() / 20;
  if (orientation == kUpright) box.bottom += extra;
  if (orientation == kTopAtLeft) box.right += extra;
  if (orientation == kTopAtRight) box.left += extra;
  return box;
}

FaceRect matchedBox(FaceRect box, int orientation) {
  const int extra = box.width() / 3;
  if (orientation == kUpright) box.bottom += extra;
  if (isQuarterTurn(orientation)) box.right += extra;
  if (orientation == kTopAtRight) box.left -= extra;
  return box;
}

// The hits of a list, each with a flag that says a slot has accounted for it.
class Claims {
 public:
  Claims(const HitList& hits, MemHandle mem) : hits_(hits), claimed_(mem) {}
  Status allocate() { return claimed_.assign(hits_.size(), false); }

  void claimInside(const FaceRect& box) {
    bool* claimed = claimed_.data();
    for (const RoiHit& hit : hits_) *claimed++ |= holdsCentre(box, hit);
  }

  // Claims the free hits inside the box, and returns the one that scores best once its size is weighed in.
  const RoiHit* claimBestInside(const FaceRect& box) {
    const RoiHit* best = nullptr;
    int bestFit = 0;
    bool* claimed = claimed_.data();
    for (const RoiHit& hit : hits_) {
      bool& taken = *claimed++;
      if (taken || !holdsCentre(box, hit)) continue;
      taken = true;
      const float mismatch =
          static_cast<float>(hit.size * hit.size) / static_cast<float>(box.width() * box.width()) - 1;
      const int fit = truncateTo((1 - mismatch * mismatch / 5) * static_cast<float>(hit.score));
      if (fit <= bestFit) continue;
      bestFit = fit;
      best = &hit;
    }
    return best;
  }

  void copyUnclaimed(const HitList& to) const {
    to.clear();
    const bool* claimed = claimed_.data();
    for (const RoiHit& hit : hits_) {
      if (!*claimed++) to.push(hit);
    }
  }

 private:
  HitList hits_;
  Buffer<bool> claimed_;
};

// A hit whose area is off by more than a factor of two keeps the slot's size.
void adopt(FaceSlot& slot, RoiHit hit) {
  const int width = slot.rect.width();
  if (2 * hit.size * hit.size < width * width || 2 * width * width < hit.size * hit.size) {
    hit.x += (hit.size >> 1) - (width >> 1);
    hit.y += (hit.size >> 1) - (width >> 1);
    hit.size = hit.groupOrHeight = width;
  }
  slot.status = SlotStatus::kConfirmed;
  slot.rect = hit.rect();
}

// True when the hits are of like size and share more than 3 / kParts of the smaller one.
template <int kParts>
bool overlapMostly(const RoiHit& a, const RoiHit& b) {
  const int64_t smaller = std::min(a.area(), b.area());
  const ImageRect shared = clipTo(toExclusive(a.rect()), toExclusive(b.rect()));
  return std::max(a.area(), b.area()) < 5 * smaller && kParts * int64_t{shared.width()} * shared.height() > 3 * smaller;
}

bool displaces(const RoiHit& hit, const RoiHit& choice, int orientation) {
  if (hit.count != choice.count) return hit.count > choice.count;
  return (orientation == kUpright && hit.size < kNarrowHit) || hit.score > choice.score;
}

// Inside a much larger face, or on the body below it.
bool isPartOf(const RoiHit& hit, const RoiHit& face) {
  return face.area() > 4 * hit.area() && face.x < hit.x && face.y < hit.y && hit.x + hit.size < face.x + face.size &&
         hit.y + hit.height() < face.y + face.height() + face.size;
}

// One hit for each cluster of overlapping ones, less those that are part of another.
Status findDistinctHits(const HitList& hits, const Classes& clusters, int orientation, MemHandle mem,
                        Buffer<RoiHit>& distinct) {
  Buffer<RoiHit> choices(mem);
  if (!clusters.labels) return Status::kOutOfMemory;
  RETURN_IF_FAILED(choices.assign(clusters.count, {.count = 0}));
  RETURN_IF_FAILED(distinct.reserve(clusters.count));
  auto label = clusters.labels.begin();
  for (const RoiHit& hit : hits) {
    if (displaces(hit, choices[*label], orientation)) choices[*label] = hit;
    ++label;
  }
  for (const RoiHit& hit : choices) {
    const auto holdsIt = [&](const RoiHit& other) { return isPartOf(hit, other); };
    if (std::none_of(choices.begin(), choices.end(), holdsIt)) distinct.appendReserved(hit);
  }
  return Status::kOk;
}

int priorityOf(const FrameSearch& search, const RoiHit& hit) {
  switch (search.context.selectionOrder) {
    case SelectionOrder::kNearestToCentre:
      return -std::abs(hit.x + hit.size / 2 - search.workingSize.width / 2) -
             std::abs(hit.y + hit.height() / 2 - search.workingSize.height / 2);
    case SelectionOrder::kLargest: return hit.size;
    default: return hit.score;
  }
}

// Takes the first in order of the eligible hits out of the list and gives it a slot. Null when there is no such hit or
// no room.
template <typename Eligible>
FaceSlot* admitNext(FrameSearch& search, Buffer<RoiHit>& hits, Eligible eligible, RoiHit& admitted) {
  RoiHit* best = nullptr;
  for (RoiHit& hit : hits) {
    if (eligible(hit) && (best == nullptr || priorityOf(search, hit) > priorityOf(search, *best))) best = &hit;
  }
  if (best == nullptr || search.table.full()) return nullptr;
  admitted = *best;
  hits.truncate(static_cast<size_t>(std::copy(best + 1, hits.end(), best) - hits.begin()));
  FaceSlot& slot = search.table.slots[search.table.count++];
  slot = {.rect = admitted.rect(), .status = SlotStatus::kConfirmed, .code = admitted.code};
  return &slot;
}

// `corner` is in working pixels, `size` in bytes of the map.
void clearSkin(const FrameSearch& search, FacePoint corner, FaceSize size) {
  const Plane<uint8_t> map = search.context.images.skinMap->view();
  const ImageRect box{corner.x >> 1, corner.y >> 1, (corner.x >> 1) + size.width, (corner.y >> 1) + size.height};
  if (const ImageRect inside = clipTo(box, map.bounds()); !inside.empty()) fillPlane(map.crop(inside), 0);
}

// Admits the best of `unclaimed`, and adds the others that are distinct to `rest`.
void admitGroups(FrameSearch& search, const HitList& unclaimed, const HitList& rest) {
  const int orientation = search.context.orientation;
  Buffer<RoiHit> distinct(search.mem);
  if (search.table.full() || failed(findDistinctHits(unclaimed, Classes::of<overlapMostly<5>>(unclaimed, search.mem),
                                                     orientation, search.mem, distinct))) {
    rest.pushAll(unclaimed);
    return;
  }
  const auto eligible = [&](const RoiHit& hit) { return orientation == kUpright || hit.count >= 2; };
  RoiHit admitted;
  while (FaceSlot* slot = admitNext(search, distinct, eligible, admitted)) {
    if (admitted.count <= kSureCount) continue;
    clearSkin(search, {admitted.x, admitted.y}, {admitted.size >> 1, admitted.size >> 1});
    slot->verified = true;
  }
  for (const RoiHit& hit : distinct) rest.push(hit);
}

void notifyObserver(FrameSearch& search) {
  if (search.observer.callback == nullptr) return;
  FaceEngineContext& context = search.context;
  float scaleX = context.frameScale;
  float scaleY = context.frameScale;
  if (context.image.format == ZQ_COLOR_FMT_NV21) {
    // Observers of these frames get the longer side stretched by how far the frame is from 4:3.
    const auto [shorter, longer] = std::minmax(context.image.width, context.image.height);
    (context.image.width > context.image.height ? scaleX : scaleY) =
        context.frameScale * 3 * static_cast<float>(longer) / static_cast<float>(4 * shorter);
  }
  const auto scaled = [](int at, float scale) { return truncateTo(static_cast<float>(at) * scale); };
  describeFaces(context.result, search.table);
  for (FaceRect& r : std::span(context.result.rects, static_cast<size_t>(context.result.count))) {
    r = {scaled(r.left, scaleX), scaled(r.top, scaleY), scaled(r.right, scaleX), scaled(r.bottom, scaleY)};
  }
  search.observer.callback(&context.result, search.observer.data);
}

}  // namespace

void mergeCandidateLists(MemHandle mem, const HitList& rawHits, const HitList& groups, int orientation,
                         const HitList& scratch) {
  if (rawHits.empty()) return;
  const Classes classes = Classes::of<faceRectsSimilar>(rawHits, mem);
  Buffer<HitSums> sums(mem);
  if (!classes.labels || failed(sums.assign(classes.count, {}))) return;

  scratch.clear();
  auto label = classes.labels.begin();
  for (const RoiHit& hit : rawHits) {
    if (hit.code >= faceCode(kFrontalGroup, orientation) && hit.code < faceCode(kPoseCount, orientation)) {
      sums[*label].add(hit, orientation);
    } else {
      scratch.push(hit);
    }
    ++label;
  }
  rawHits.clear();
  for (const HitSums& sum : sums) {
    if (sum.count > 0) (sum.count == 1 ? rawHits : groups).push(sum.average());
  }
  rawHits.pushAll(scratch);
}

bool groupCandidates(FrameSearch& search, const HitList& groups) {
  Claims claims(groups, search.mem);
  if (groups.empty() || failed(claims.allocate())) return false;
  const int orientation = search.context.orientation;
  bool allMatched = true;
  bool anyMatched = false;
  for (FaceSlot& slot : search.table.inUse()) {
    if (slot.holdsFace()) {
      claims.claimInside(coveredBox(slot.rect, orientation));
    } else if (const RoiHit* match = claims.claimBestInside(slot.rect)) {
      adopt(slot, *match);
      claims.claimInside(matchedBox(slot.rect, orientation));
      anyMatched = true;
    } else {
      allMatched = false;
    }
  }
  claims.copyUnclaimed(search.scratch);
  groups.clear();

  const int countBefore = search.table.count;
  admitGroups(search, search.scratch, groups);
  if (anyMatched || search.table.count > countBefore) notifyObserver(search);
  return allMatched && search.table.full();
}

void admitLeftoverHits(FrameSearch& search) {
  const int orientation = search.context.orientation;
  Claims claims(search.rawHits, search.mem);
  search.scratch.clear();
  if (!failed(claims.allocate())) {
    for (const FaceSlot& slot : search.table.inUse()) {
      claims.claimInside(slot.holdsFace() ? coveredBox(slot.rect, orientation) : slot.rect);
    }
    claims.copyUnclaimed(search.scratch);
  }
  compactFaceSlots(search.table);

  Buffer<RoiHit> distinct(search.mem);
  if (search.table.full() ||
      failed(findDistinctHits(search.scratch, Classes::of<overlapMostly<4>>(search.scratch, search.mem), orientation,
                              search.mem, distinct))) {
    return;
  }
  const auto eligible = [](const RoiHit& hit) { return hit.score > kLeftoverScore; };
  RoiHit admitted;
  while (admitNext(search, distinct, eligible, admitted) != nullptr) continue;
}

bool mergeCandidates(FrameSearch& search, const HitList& hits, const HitList& groups) {
  RoiHit& newest = hits[-1];
  RoiHit* earlier = findSimilarToNewest(hits);
  if (earlier == nullptr || earlier->groupOrHeight == RoiHit::kUngrouped) {
    newest.groupOrHeight = search.context.groupCounter++;
    return false;
  }
  if (earlier->groupOrHeight == RoiHit::kMerged) return false;

  RoiHit merged = mergePair(*earlier, newest);
  merged.groupOrHeight = merged.size;
  const int margin = (merged.size * 307) >> 11;  // 15 %
  const int side = (merged.size + 2 * margin) >> 1;
  clearSkin(search, {merged.x - margin, merged.y - margin}, {side, side - 1});
  const int orientation = search.context.orientation;
  if (merged.code == faceCode(kFrontal, orientation)) merged.code = faceCode(kFrontalGroup, orientation);
  groups.push(merged);
  return groupCandidates(search, groups);
}

int keepUnmergedHits(const HitList& hits, const HitList& copy) {
  copy.clear();
  for (RoiHit hit : hits) {
    if (std::exchange(hit.groupOrHeight, hit.size) != RoiHit::kMerged) copy.push(hit);
  }
  hits.clear();
  hits.pushAll(copy);
  return hits.size();
}

}  // namespace zelvorin::face

#include "fusion/stages/track_filters.h"

#include <algorithm>

#include "fusion/masks/morphology.h"
#include "runtime/numeric.h"
#include "runtime/plane_copy.h"

namespace zelvorin::fusion {
namespace {

using align::kMatchAccepted;
using align::kMatchRejected;
using align::kMatchUndecided;
using align::MatchList;

// Crop pixels between a usable track and the frame's edges.
constexpr int kGridFilterMargin = 250;
constexpr int kMaskFilterMargin = 200;

constexpr double kStrongCorner = 0.015;
constexpr float kGoodMatchError = 20;

// The tracks of each square cell of the crop, counted.
class CellBuckets {
 public:
  explicit CellBuckets(MemHandle mem) : buckets_(mem) {}

  // `offset` moves the cells up and left.
  Status fill(const MatchList& list, const TrackMap& map, int offset) {
    const int side = 1 << list.gridShift;
    side_ = static_cast<float>(side);
    offset_ = static_cast<float>(offset);
    const auto cellsAlong = [&](int length) {
      return truncateTo(static_cast<float>(length + side / 2) / map.scale / side_ + 1);
    };
    RETURN_IF_FAILED(buckets_.assign(cellsAlong(map.plane.width), cellsAlong(map.plane.height), {}));
    for (int track = 0; track < list.count; ++track) {
      Bucket& bucket = bucketOf(list, track);
      ++bucket.all;
      bucket.live += list.matchFlags[track] != kMatchRejected;
      bucket.accepted += list.matchFlags[track] == kMatchAccepted;
    }
    return Status::kOk;
  }

  // In a cell where the accepted tracks do not clearly prevail, the undecided ones may follow a real second motion.
  bool isContested(const MatchList& list, int track) {
    const Bucket& bucket = bucketOf(list, track);
    const double discountedAccepted = bucket.accepted - 0.5 * std::max(bucket.live - 10, 0);
    return bucket.all + bucket.live >= 5 && discountedAccepted <= bucket.live - bucket.accepted;
  }

 private:
  struct Bucket {
    int all = 0;
    int live = 0;  // not rejected
    int accepted = 0;
  };

  Bucket& bucketOf(const MatchList& list, int track) {
    return buckets_.view().at(clampIndex(truncateTo((list.refX[track] + offset_) / side_), buckets_.width()),
                              clampIndex(truncateTo((list.refY[track] + offset_) / side_), buckets_.height()));
  }

  PlaneBuffer<Bucket> buckets_;
  float side_ = 1;
  float offset_ = 0;
};

bool isUndecidedOnEvenFlow(const TrackFilter& filter, const MatchList& list, int track) {
  return list.matchFlags[track] == kMatchUndecided && filter.flowVariation.under(list, track) < filter.evenBelow;
}

int countUsable(const TrackFilter& filter, const MatchList& list, int margin) {
  const auto within = [&](float position, int length) {
    return position >= static_cast<float>(margin) && position <= static_cast<float>(length - margin);
  };
  int usable = 0;
  for (int track = 0; track < list.count; ++track) {
    usable += list.matchFlags[track] == kMatchUndecided && within(list.refX[track], filter.width) &&
              within(list.refY[track], filter.height);
  }
  return usable;
}

}  // namespace

uint8_t TrackMap::under(const MatchList& list, int track) const {
  return plane.at(clampIndex(truncateTo(list.refX[track] * scale), plane.width),
                  clampIndex(truncateTo(list.refY[track] * scale), plane.height));
}

Status filterPointsByGrid(MemHandle mem, const TrackFilter& filter, MatchList& list, FrameClass& frameClass) {
  // A second grid, half a cell aside, keeps the verdict from hanging on where the cell borders fall.
  CellBuckets cells(mem);
  CellBuckets shiftedCells(mem);
  RETURN_IF_FAILED(cells.fill(list, filter.flowVariation, 0));
  RETURN_IF_FAILED(shiftedCells.fill(list, filter.flowVariation, (1 << list.gridShift) / 2));

  int rejected = 0;
  for (int track = 0; track < list.count; ++track) {
    rejected += list.matchFlags[track] == kMatchRejected;
    if (isUndecidedOnEvenFlow(filter, list, track) && !cells.isContested(list, track) &&
        !shiftedCells.isContested(list, track)) {
      list.matchFlags[track] = kMatchRejected;
    }
  }
  list.usableCount = countUsable(filter, list, kGridFilterMargin);
  list.rejectedCount = rejected;

  if (list.count < kManyTracks && frameClass == kSoftlyTextured && filter.evenBelow >= 7 &&
      4.5 * rejected > list.count) {
    frameClass = kPoorlyTracked;
  } else if (filter.evenBelow <= 9 && 9 * rejected > list.count) {
    list.usableCount += rejected / 5;
  }
  return Status::kOk;
}

void filterPointsByMask(const TrackFilter& filter, MatchList& list) {
  for (int track = 0; track < list.count; ++track) {
    if (isUndecidedOnEvenFlow(filter, list, track)) list.matchFlags[track] = kMatchRejected;
  }
  list.usableCount = countUsable(filter, list, kMaskFilterMargin);
}

Status validatePoints(MatchList& list, TrackMap mask, int radius) {
  PlaneBuffer<uint8_t> grown;
  if (radius > 0) {
    RETURN_IF_FAILED(copyIntoBuffer(mask.plane, grown));
    maskDilate(grown.view(), radius);
    mask.plane = grown.view();
  }
  for (int track = 0; track < list.count; ++track) {
    if (list.matchFlags[track] != kMatchAccepted || mask.under(list, track) == 0) continue;
    const bool reliable = list.minEig[track] >= kStrongCorner && list.trackErr[track] < kGoodMatchError;
    if (!reliable) list.matchFlags[track] = kMatchRejected;
  }
  return Status::kOk;
}

}  // namespace zelvorin::fusion

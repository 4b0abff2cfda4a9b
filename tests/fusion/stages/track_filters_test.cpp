#include "fusion/stages/track_filters.h"

#include <algorithm>

#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

using align::kMatchAccepted;
using align::kMatchRejected;
using align::kMatchUndecided;

// A crop of 1024 x 768 in cells of 128, over a map of half that size.
class TrackFilters : public testing::Test {
 protected:
  TrackFilters() {
    map.fill(0);
    EXPECT_EQ(align::createMatchList(kHeap, list, 2000, 1024, 768, 7), Status::kOk);
  }

  // Returns the index of the last one.
  int add(int count, int32_t flag, float x, float y) {
    for (int i = 0; i < count; ++i, ++list.count) {
      list.matchFlags[list.count] = flag;
      list.refX[list.count] = x;
      list.refY[list.count] = y;
    }
    return list.count - 1;
  }
  TrackFilter filter(int evenBelow) const { return {{map->luma(), 0.5f}, evenBelow, 1024, 768}; }

  test::TestImage map{512, 384};
  align::MatchList list;
  FrameClass frameClass = kTextured;
};

TEST_F(TrackFilters, GridRejectsUndecidedTracksOnlyOnEvenFlowAmongAcceptedOnes) {
  add(16, kMatchAccepted, 300, 300);
  const int outvoted = add(3, kMatchUndecided, 300, 300);
  const int onAnEdge = add(1, kMatchUndecided, 310, 310);
  map->luma().at(155, 155) = 15;

  add(4, kMatchAccepted, 560, 300);
  const int contested = add(16, kMatchUndecided, 560, 300);

  // Its own cell is won by the accepted tracks, but the shifted one holds only its like.
  add(16, kMatchAccepted, 650, 400);
  const int keptByTheShiftedGrid = add(3, kMatchUndecided, 760, 500);

  const int nearTheBorder = add(3, kMatchUndecided, 100, 700);
  const int beyondTheMap = add(1, kMatchUndecided, 5000, -5000);
  add(2, kMatchRejected, 900, 100);

  ASSERT_EQ(filterPointsByGrid(kHeap, filter(15), list, frameClass), Status::kOk);
  for (const int track : {outvoted, beyondTheMap}) EXPECT_EQ(list.matchFlags[track], kMatchRejected) << track;
  for (const int track : {onAnEdge, contested, keptByTheShiftedGrid, nearTheBorder}) {
    EXPECT_EQ(list.matchFlags[track], kMatchUndecided) << track;
  }
  EXPECT_EQ(list.usableCount, 1 + 16 + 3);
  EXPECT_EQ(list.rejectedCount, 2);

  filterPointsByMask(filter(15), list);
  EXPECT_EQ(list.usableCount, 1);
  EXPECT_EQ(list.matchFlags[contested], kMatchRejected);
}

TEST_F(TrackFilters, ManyRejectedTracksChangeTheClassOrCountAsUsable) {
  const struct {
    FrameClass before;
    int tracks, rejected, evenBelow;
    FrameClass after;
    int usable;
  } cases[] = {
      {kSoftlyTextured, 1000, 223, 7, kPoorlyTracked, 0},
      {kSoftlyTextured, 1000, 222, 7, kSoftlyTextured, 44},
      {kSoftlyTextured, 1200, 400, 7, kSoftlyTextured, 80},
      {kSoftlyTextured, 1000, 400, 6, kSoftlyTextured, 80},
      {kTextured, 1000, 150, 9, kTextured, 30},
      {kTextured, 1000, 150, 10, kTextured, 0},
      {kTextured, 1000, 111, 9, kTextured, 0},
  };
  for (const auto& [before, tracks, rejected, evenBelow, after, usable] : cases) {
    list.count = 0;
    add(rejected, kMatchRejected, 500, 400);
    add(tracks - rejected, kMatchAccepted, 500, 400);
    frameClass = before;
    ASSERT_EQ(filterPointsByGrid(kHeap, filter(evenBelow), list, frameClass), Status::kOk);
    EXPECT_EQ(frameClass, after);
    EXPECT_EQ(list.usableCount, usable);
  }
}

TEST_F(TrackFilters, OnlyReliableTracksStayAcceptedNearADepthEdge) {
  map->luma().at(100, 100) = 255;
  const struct {
    float x, minEig, error;
    int32_t flag;
  } cases[] = {{206, 0.016f, 19, kMatchAccepted},
               {206, 0.014f, 19, kMatchRejected},
               {206, 0.016f, 20, kMatchRejected},
               {208, 0, 50, kMatchAccepted}};
  for (const auto& c : cases) {
    const int track = add(1, kMatchAccepted, c.x, 200);
    list.minEig[track] = c.minEig;
    list.trackErr[track] = c.error;
  }
  ASSERT_EQ(validatePoints(list, {map->luma(), 0.5f}, 0), Status::kOk);
  EXPECT_EQ(std::count(list.matchFlags.begin(), list.matchFlags.end(), kMatchAccepted), 4);
  ASSERT_EQ(validatePoints(list, {map->luma(), 0.5f}, 3), Status::kOk);
  for (int track = 0; track < list.count; ++track) EXPECT_EQ(list.matchFlags[track], cases[track].flag) << track;
  EXPECT_EQ(map->luma().at(101, 100), 0) << "the mask itself does not grow";
}

}  // namespace
}  // namespace zelvorin::fusion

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

  // The shifted grid's cells start half a cell, 64 pixels, up and left: this one is won by the accepted tracks too,
  // though a cell a little further to the right holds mostly undecided ones.
  const int shiftedWithTheAccepted = add(1, kMatchUndecided, 318, 300);
  add(4, kMatchAccepted, 330, 200);
  add(16, kMatchUndecided, 330, 200);

  const int nearTheBorder = add(3, kMatchUndecided, 100, 700);
  const int beyondTheMap = add(1, kMatchUndecided, 5000, -5000);
  add(2, kMatchRejected, 900, 100);

  ASSERT_EQ(filterPointsByGrid(kHeap, filter(15), list, frameClass), Status::kOk);
  for (const int track : {outvoted, shiftedWithTheAccepted, beyondTheMap})
    EXPECT_EQ(list.matchFlags[track], kMatchRejected) << track;
  for (const int track : {onAnEdge, contested, keptByTheShiftedGrid, nearTheBorder}) {
    EXPECT_EQ(list.matchFlags[track], kMatchUndecided) << track;
  }
  EXPECT_EQ(list.usableCount, 1 + 16 + 3);
  EXPECT_EQ(list.rejectedCount, 2);

  filterPointsByMask(filter(15), list);
  EXPECT_EQ(list.usableCount, 1);
  EXPECT_EQ(list.matchFlags[contested], kMatchRejected);
}

// A cell is contested, and keeps its undecided tracks, when the accepted ones, less half of all beyond ten, are no
// more than the undecided ones; but a cell of fewer than five, counting the tracks not rejected twice, is not.
TEST_F(TrackFilters, ContestedCellsKeepTheirUndecidedTracks) {
  const struct {
    int accepted, undecided, rejected;
    bool kept;
  } cases[] = {{1, 1, 1, true},  {1, 1, 0, false},   {5, 5, 0, true},  {6, 4, 0, false},
               {14, 8, 0, true}, {24, 11, 0, false}, {13, 7, 3, false}};
  for (const auto& c : cases) {
    list.count = 0;
    add(c.accepted, kMatchAccepted, 300, 300);
    add(c.rejected, kMatchRejected, 300, 300);
    const int undecided = add(c.undecided, kMatchUndecided, 300, 300);
    ASSERT_EQ(filterPointsByGrid(kHeap, filter(15), list, frameClass), Status::kOk);
    EXPECT_EQ(list.matchFlags[undecided], c.kept ? kMatchUndecided : kMatchRejected)
        << c.accepted << " accepted, " << c.undecided << " undecided, " << c.rejected << " rejected";
  }
}

TEST_F(TrackFilters, UsableTracksKeepClearOfTheEdges) {
  fillPlane(map->luma(), 15);  // no track is rejected
  // The grid filter counts them from 250 pixels of the crop's edges, the mask filter from 200 of the image's.
  const struct {
    float x, y;
    bool byGrid, byMask;
  } cases[] = {{250, 400, true, true},     {249.9f, 400, false, true},  {774, 400, true, true},
               {774.1f, 400, false, true}, {400, 250, true, true},      {400, 518, true, true},
               {400, 518.1f, false, true}, {200, 400, false, true},     {199.9f, 400, false, false},
               {824, 400, false, true},    {824.1f, 400, false, false}, {400, 568, false, true},
               {400, 568.1f, false, false}};
  for (const auto& c : cases) {
    list.count = 0;
    add(1, kMatchUndecided, c.x, c.y);
    ASSERT_EQ(filterPointsByGrid(kHeap, filter(15), list, frameClass), Status::kOk);
    EXPECT_EQ(list.usableCount, int{c.byGrid}) << c.x << ", " << c.y;
    filterPointsByMask(filter(15), list);
    EXPECT_EQ(list.usableCount, int{c.byMask}) << c.x << ", " << c.y;
  }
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
               {206, 0.0152f, 19.9f, kMatchAccepted},
               {208, 0, 50, kMatchAccepted}};
  for (const auto& c : cases) {
    const int track = add(1, kMatchAccepted, c.x, 200);
    list.minEig[track] = c.minEig;
    list.trackErr[track] = c.error;
  }
  ASSERT_EQ(validatePoints(list, {map->luma(), 0.5f}, 0), Status::kOk);
  EXPECT_EQ(std::count(list.matchFlags.begin(), list.matchFlags.end(), kMatchAccepted), 5);
  ASSERT_EQ(validatePoints(list, {map->luma(), 0.5f}, 3), Status::kOk);
  for (int track = 0; track < list.count; ++track) EXPECT_EQ(list.matchFlags[track], cases[track].flag) << track;
  EXPECT_EQ(map->luma().at(101, 100), 0) << "the mask itself does not grow";
}

// Up to 2159 tracks, 35 usable ones are more than noise; beyond, a sixtieth of the tracks. (From 2100 on, a sixtieth is
// 35 too: only a limit below 2099 or above 2159 would show.)
TEST(UsableThreshold, IsASixtiethOfManyTracks) {
  const std::pair<int, int> usableByTracks[] = {{0, 35},    {2000, 35}, {2099, 35}, {2159, 35}, {2160, 36},
                                                {2219, 36}, {2220, 37}, {2400, 40}, {5000, 83}};
  for (const auto& [tracks, usable] : usableByTracks) EXPECT_EQ(usableThreshold(tracks), usable) << tracks << " tracks";
}

}  // namespace
}  // namespace zelvorin::fusion

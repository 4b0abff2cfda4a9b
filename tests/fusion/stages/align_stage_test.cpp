// How the alignment stage fits motion to its tracks and filters them, by the depth that the rectification found.
#include "fusion/stages/align_stage.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "align/motion/match_list.h"
#include "tests/fusion/work_engine.h"
#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

using align::kMatchAccepted;
using align::kMatchRejected;
using align::kMatchUndecided;

// A crop of the work size, 600 x 600, whose tracks lie on flow of a chosen variation.
struct TrackedFrame {
  TrackedFrame(FrameClass frameClass, int spread) {
    engine->frameClass = frameClass;
    engine->dispMax = static_cast<uint8_t>(spread);
    engine->dispLimit = 8;
    EXPECT_EQ(align::createMatchList(kHeap, engine->matchList, 100, 600, 600, 7), Status::kOk);
  }

  // Returns the index of the last one. Each group is alone in its cells of the filters' two grids.
  int add(int count, int32_t flag, int group, uint8_t flowVariation) {
    align::MatchList& list = engine->matchList;
    const float x = static_cast<float>(300 + 256 * (group % 2));
    const float y = static_cast<float>(300 + 256 * (group / 2));
    engine->flowVarMap->luma().at(static_cast<int>(x), static_cast<int>(y)) = flowVariation;
    for (int i = 0; i < count; ++i, ++list.count) {
      list.matchFlags[list.count] = flag;
      list.refX[list.count] = list.matchX[list.count] = x;
      list.refY[list.count] = list.matchY[list.count] = y;
    }
    return list.count - 1;
  }

  Status filter() {
    const PlanarImage& work = *engine->refWork;
    return filterTracks(*engine, work, work);
  }

  OwnedEngine engine = makeWorkEngine(600, 600);
};

// The flow counts as even below 15 less two thirds of the spread in disparity, but never below 4, or 2 in a softly
// textured frame.
TEST(FilterTracks, FlowCountsAsEvenBelowALimitThatFallsWithDepth) {
  const struct {
    FrameClass frameClass;
    int spread, limit;
  } cases[] = {{kTextured, 0, 15},       {kTextured, 2, 13},       {kTextured, 3, 13},      {kTextured, 19, 4},
               {kSoftlyTextured, 18, 3}, {kSoftlyTextured, 19, 2}, {kSoftlyTextured, 40, 2}};
  for (const auto& c : cases) {
    TrackedFrame frame(c.frameClass, c.spread);
    const int onEvenFlow = frame.add(1, kMatchUndecided, 0, static_cast<uint8_t>(c.limit - 1));
    const int onAnEdge = frame.add(1, kMatchUndecided, 1, static_cast<uint8_t>(c.limit));
    ASSERT_EQ(frame.filter(), Status::kOk);
    const align::MatchList& list = frame.engine->matchList;
    EXPECT_EQ(std::pair(list.matchFlags[onEvenFlow], list.matchFlags[onAnEdge]),
              std::pair(kMatchRejected, kMatchUndecided))
        << "class " << c.frameClass << ", spread " << c.spread;
  }
}

// A poorly tracked frame drops even contested tracks on flow that varies less than the softest limit.
TEST(FilterTracks, APoorlyTrackedFrameRejectsEveryTrackOnEvenFlow) {
  for (const uint8_t flowVariation : {1, 2}) {
    TrackedFrame frame(kPoorlyTracked, 19);
    frame.add(4, kMatchAccepted, 0, flowVariation);
    const int contested = frame.add(16, kMatchUndecided, 0, flowVariation);
    ASSERT_EQ(frame.filter(), Status::kOk);
    EXPECT_EQ(frame.engine->matchList.matchFlags[contested], flowVariation < 2 ? kMatchRejected : kMatchUndecided);
    EXPECT_EQ(frame.engine->matchList.usableCount, flowVariation < 2 ? 0 : 16);
  }
}

// Between one and two rectified pixels of depth, undecided tracks that follow the motion field are taken back, unless
// enough of them are usable already. A poorly tracked frame then counts as usable those that do not follow it.
TEST(FilterTracks, TakesBackTracksThatFollowTheMotionAtSlightDepth) {
  const struct {
    FrameClass frameClass;
    int spread, undecided;
    bool takenBack;
  } cases[] = {{kTextured, 8, 34, false},  {kTextured, 9, 34, true},  {kTextured, 15, 34, true},
               {kTextured, 16, 34, false}, {kTextured, 9, 35, false}, {kPoorlyTracked, 9, 35, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    TrackedFrame frame(c.frameClass, c.spread);
    const int followsTheMotion = frame.add(c.undecided, kMatchUndecided, 0, 20);
    align::MatchList& list = frame.engine->matchList;
    const int strays = frame.add(2, kMatchUndecided, 1, 20);
    for (const int track : {strays, strays - 1}) list.dispX[track] = 2;
    ASSERT_EQ(frame.filter(), Status::kOk);
    EXPECT_EQ(list.matchFlags[followsTheMotion], c.takenBack ? kMatchAccepted : kMatchUndecided);
    EXPECT_EQ(list.matchFlags[strays], kMatchUndecided);
    if (c.frameClass == kPoorlyTracked) {
      EXPECT_EQ(list.usableCount, 2);
    }
  }
}

// The vertices along one side of a list's motion field: one at each multiple of the cell, and one past the end.
int vertexCount(int length, int cell) { return (length + cell - 1) / cell + 1; }

TEST(TrackLists, FitTheFrameOnCellsOf128AndATexturedFrameFirstOn32) {
  const struct {
    TrackGrid grid;
    int cell;
  } grids[] = {{TrackGrid::kCoarse, 128}, {TrackGrid::kFine, 32}};
  for (const auto& [width, height] : {std::pair{600, 401}, {1024, 768}}) {
    const test::TestImage crop(width, height);
    for (const auto& [grid, cell] : grids) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << ", cells of " << cell);
      align::MatchList list;
      ASSERT_EQ(createTrackList(kHeap, list, *crop, grid), Status::kOk);
      EXPECT_EQ(1 << list.gridShift, cell);
      EXPECT_EQ(list.gridCols, vertexCount(width, cell));
      EXPECT_EQ(list.gridRows, vertexCount(height, cell));
      EXPECT_EQ(list.capacity(), 5000);
      EXPECT_EQ(list.count, 0);
    }
  }
}

// Along zero flow, the narrower camera sees a 64-pixel square of a textured scene moved by 3 pixels. A textured frame
// takes that motion out of the flow on cells of 32 pixels, so that it stays local; a softer one can only spread it over
// cells of 128.
TEST(AlignStage, KeepsALocalMotionLocalOnlyInATexturedFrame) {
  const int width = 320;
  const ImageRect square{128, 96, 192, 160};
  const test::WaveTexture texture;
  const test::TestImage scene(width, 240);
  texture.render(scene->luma());
  const test::TestImage moved(width, 240);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < width; ++x) {
      const double across = square.contains(x, y) ? 3 : 0;
      moved->luma().at(x, y) = static_cast<uint8_t>(std::clamp(texture(x + across, y), 0.0, 255.0));
    }
  }
  for (const FrameClass frameClass : {kTextured, kSoftlyTextured}) {
    SCOPED_TRACE(frameClass);
    const OwnedEngine engine = makeWorkEngine(width, 240);
    engine->frameClass = frameClass;
    std::iota(engine->lutRef.begin(), engine->lutRef.end(), 0);
    std::iota(engine->lutAux.begin(), engine->lutAux.end(), 0);
    engine->tracker = align::makeFeatureTracker(kHeap);
    ASSERT_EQ(align::featureTrackerStart(engine->tracker.get(), *scene, nullptr, false), Status::kOk);
    ASSERT_EQ(alignStage(*engine, *moved, *scene), Status::kOk);
    // The later stages read the tracks' motion on the coarse grid.
    const align::MatchList& list = engine->matchList;
    EXPECT_EQ(1 << list.gridShift, 128);
    EXPECT_EQ(list.gridCols, vertexCount(width, 128));
    EXPECT_EQ(list.gridRows, vertexCount(240, 128));
    const Plane<const float> flow = engine->flowMapX.view();
    // Row 40 lies two cells of 32 above the square, yet in the same cell of 128 as its top.
    float aboveTheSquare = 0;
    for (int x = 0; x < width; ++x) aboveTheSquare = std::max(aboveTheSquare, std::abs(flow.at(x, 40)));
    EXPECT_LT(flow.at(160, 128), frameClass == kTextured ? -1.0f : -0.5f);
    if (frameClass == kTextured) {
      EXPECT_LT(aboveTheSquare, 0.1f);
    } else {
      EXPECT_GT(aboveTheSquare, 0.2f);
    }
  }
}

// Weak accepted tracks are rejected within a quarter of the disparity spread of a contrast pixel, rounded down.
TEST(GradeTracksOnContrast, ReachesAQuarterOfTheDisparitySpread) {
  for (const int spread : {3, 4, 19, 20, 23, 24}) {
    TrackedFrame frame(kTextured, 0);
    FusionEngine& engine = *frame.engine;
    engine.dispMin = 10;
    engine.dispMax = static_cast<uint8_t>(10 + spread);
    fillPlane(engine.contrastMask->luma(), 0);
    engine.contrastMask->luma().at(300, 300) = 255;
    align::MatchList& list = engine.matchList;
    for (int distance = 0; distance <= 8; ++distance, ++list.count) {
      list.matchFlags[list.count] = kMatchAccepted;
      // Half of the way goes across, half down, so that the track lies this city-block distance away.
      list.refX[list.count] = static_cast<float>(300 - distance + distance / 2);
      list.refY[list.count] = static_cast<float>(300 + distance / 2);
    }
    ASSERT_EQ(gradeTracksOnContrast(engine, *engine.refWork), Status::kOk);
    for (int distance = 0; distance <= 8; ++distance) {
      EXPECT_EQ(list.matchFlags[distance], distance <= spread / 4 ? kMatchRejected : kMatchAccepted)
          << "spread " << spread << ", " << distance << " pixels away";
    }
  }
}

TEST(ReclassifyByTrackCount, FindsTooFewTracksOnlyInSoftFramesWithDepth) {
  const struct {
    FrameClass before;
    int parallax, tracks;
    FrameClass after;
  } cases[] = {{kSoftlyTextured, 2, 1199, kFewTracks},
               {kPoorlyTracked, 0, 1199, kFewTracks},
               {kSoftlyTextured, 2, 1200, kSoftlyTextured},
               {kSoftlyTextured, 3, 1199, kSoftlyTextured},
               {kTextured, 2, 1199, kTextured},
               {kFlat, 2, 1199, kFlat}};
  for (const auto& c : cases) {
    const OwnedEngine engine = makeWorkEngine(64, 48);
    engine->frameClass = c.before;
    engine->parallaxLevel = c.parallax;
    engine->matchList.count = c.tracks;
    reclassifyByTrackCount(*engine);
    EXPECT_EQ(engine->frameClass, c.after) << c.before << ", parallax " << c.parallax << ", " << c.tracks << " tracks";
  }
}

}  // namespace
}  // namespace zelvorin::fusion

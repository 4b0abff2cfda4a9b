#include <gtest/gtest.h>

#include "face/search/candidates.h"
#include "face/search/grouping.h"
#include "tests/face/face_fixtures.h"
#include "tests/support/images.h"

namespace zelvorin::face {
namespace {

// The search keeps the largest windows that pass, and so clear a face passes up to two scales early.
constexpr double kSizeTolerance = 0.44;

Faces detect(FaceEngine* engine, const PlanarImage& frame, const FaceList* known = nullptr) {
  Faces out;
  EXPECT_EQ(FaceEngine_Detect(kHeap, engine, &frame, &out.list, known), Status::kOk);
  return out;
}

TEST(Detect, FindsFacesOfAnySizeInFramePixels) {
  const OwnedFaceEngine engine = makeEngine();
  for (const int side : {44, 55, 70, 90, 115, 150, 200, 270}) {
    SCOPED_TRACE(side);
    const DrawnFace face{230, 150, side};
    const Faces out = detect(engine.get(), sim::toFrame(drawScene(400, 300, {face})).image());
    ASSERT_EQ(out.list.count, 1);
    EXPECT_TRUE(frames(out.rects[0], face, kSizeTolerance));
    EXPECT_EQ(out.codes[0], kUpright);
  }
  EXPECT_EQ(detect(engine.get(), sim::toFrame(drawScene(400, 300, {})).image()).list.count, 0);
}

// At working size 600 the finest level, whose windows are 20 working pixels, is as wide as the working image: its rows
// are longer than 512. Only that level frames faces this small, also beyond column 512.
TEST(Detect, FindsTheSmallestFacesAcrossAWideFrame) {
  const OwnedFaceEngine engine = makeEngine(kSearchThreeOrientations, 30);
  for (const DrawnFace face : {DrawnFace{100, 250, 16}, DrawnFace{300, 250, 17}, DrawnFace{560, 250, 17}}) {
    SCOPED_TRACE(testing::Message() << face.side << " at " << face.x);
    const Faces out = detect(engine.get(), sim::toFrame(drawScene(600, 450, {face})).image());
    ASSERT_EQ(out.list.count, 1);
    EXPECT_TRUE(frames(out.rects[0], face, kSizeTolerance));
    EXPECT_LT(out.rects[0].right - out.rects[0].left, 23);
  }
}

TEST(Detect, SearchesTheOrientationsOfItsModeAndKeepsToTheFirstFound) {
  struct Case {
    int32_t mode;
    double degrees;
    int32_t code;
    bool searched = true;
  };
  for (const auto& [mode, degrees, code, searched] :
       {Case{2, 90, 2}, Case{2, -90, 3}, Case{2, 180, 4, false}, Case{8, 180, 4}, Case{3, 90, 2, false}, Case{4, 90, 2},
        Case{6, 180, 4}, Case{9, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode << " at " << degrees);
    const DrawnFace large{90, 110, 100, degrees}, small{245, 120, 64, degrees};
    const Faces out = detect(makeEngine(mode).get(), sim::toFrame(drawScene(320, 240, {large, small})).image());
    ASSERT_EQ(std::count(out.codes.begin(), out.codes.end(), code), searched ? 2 : 0);
    if (!searched) continue;
    EXPECT_EQ(out.list.count, 2);
    const int leftOne = out.rects[0].left < out.rects[1].left ? 0 : 1;
    EXPECT_TRUE(frames(out.rects[leftOne], large, kSizeTolerance));
    EXPECT_TRUE(frames(out.rects[1 - leftOne], small, kSizeTolerance));
  }
}

TEST(Detect, LeavesOutKnownFacesForOneCallOnly) {
  const DrawnFace large{90, 110, 100}, small{245, 120, 64};
  const sim::Frame frame = sim::toFrame(drawScene(320, 240, {large, small}));
  const OwnedFaceEngine engine = makeEngine();
  const Faces known(std::vector(60, large.box()), std::vector(60, kUpright));
  const Faces out = detect(engine.get(), frame.image(), &known.list);
  ASSERT_EQ(out.list.count, 1);
  EXPECT_TRUE(frames(out.rects[0], small, kSizeTolerance));
  EXPECT_EQ(engine->context.mode, kSearchThreeOrientations);
  EXPECT_EQ(detect(engine.get(), frame.image()).list.count, 2);
  EXPECT_EQ(detect(makeEngine(2, 16, 1).get(), frame.image()).list.count, 1);
}

TEST(Detect, AnObserverSeesFacesWithoutChangingTheResult) {
  const DrawnFace face{300, 140, 110};
  for (const auto& [format, stretch] : {std::pair{ZQ_COLOR_FMT_NV12, 1.0}, {ZQ_COLOR_FMT_NV21, 4.0 / 3}}) {
    const sim::Frame frame = sim::toFrame(drawScene(480, 270, {face}), format);
    FaceRect seen;
    const FaceCallback observe = [](const FaceList* faces, void* data) {
      *static_cast<FaceRect*>(data) = faces->rects[0];
    };
    Faces out;
    ASSERT_EQ(FaceEngine_Detect(kHeap, makeEngine().get(), &frame.image(), &out.list, nullptr, observe, &seen),
              Status::kOk);
    ASSERT_EQ(out.list.count, 1);
    EXPECT_EQ(out.codes[0], kUpright);
    EXPECT_NEAR((seen.left + seen.right) / 2, face.x * stretch, 16);
    EXPECT_NEAR((seen.top + seen.bottom) / 2, face.y, 16);
  }
}

// Skin everywhere, and early stages that pass everything, fill the candidate memory.
TEST(Detect, SurvivesFramesOfAnyShapeAndFloodsOfCandidates) {
  struct Case {
    int width, height, sizeFactor;
  };
  for (const auto& [width, height, sizeFactor] : {Case{2, 2, 3}, Case{4, 2, 3}, Case{21, 23, 3}, Case{61, 61, 3},
                                                  Case{40, 280, 3}, Case{200, 150, 5}, Case{600, 86, 30}}) {
    const OwnedFaceEngine engine = makeEngine(kSearchAllOrientations, sizeFactor);
    for (const Owned<PointCascade>& cascade : engine->context.cascades.point) {
      for (int stage = 0; stage < (sizeFactor < 30 ? 6 : 0); ++stage) cascade->stages[stage].threshold = -10'000'000;
    }
    test::TestImage image = test::randomImage(width, height, 1, ZQ_COLOR_FMT_NV12);
    fillPlane(image->bytes(1), 128);
    EXPECT_GE(detect(engine.get(), *image).list.count, 0) << width;
  }
  EXPECT_EQ(detect(makeEngine().get(), *test::TestImage(1000, 100, ZQ_COLOR_FMT_NV21)).list.count, Faces::kUntouched);
  EXPECT_EQ(detect(makeEngine().get(), {ZQ_COLOR_FMT_NV21, 1, -5}).list.count, 0);
  EXPECT_EQ(detect(makeEngine().get(), *test::randomImage(64, 48, 1)).list.count, 0);
}

TEST(Pyramid, SwitchesToPairsAfterTwoOrThreeScales) {
  EXPECT_NEAR(planPyramid({600, 450}).topScale, 22.186, 0.001);
  EXPECT_NEAR(planPyramid({600, 450}).switchScale, 15.407, 0.001);
  EXPECT_NEAR(planPyramid({600, 400}).switchScale, 18.488 / 1.728, 0.001);
  EXPECT_NEAR(planPyramid({600, 20}).topScale, 1 / 1.2, 1e-9);
}

class GroupingTest : public testing::Test {
 protected:
  GroupingTest() {
    search_.rawHits = listOf({});
    search_.scratch = listOf({});
    search_.workingSize = {320, 320};
    fillPlane(skinMap(), 1);
  }

  static RoiHit hit(int score, int x, int y, int size, int count = 2, int code = 16) {
    return {score, code, x, y, size, size, count};
  }
  static auto fields(const RoiHit& h) { return std::array{h.score, h.code, h.x, h.y, h.size, h.height(), h.count}; }

  HitList listOf(std::initializer_list<RoiHit> hits) {
    const HitList list = HitList::create(storage_.get(), kHeap);
    for (const RoiHit& each : hits) list.push(each);
    return list;
  }
  Plane<uint8_t> skinMap() const { return engine_->context.images.skinMap->view(); }
  std::vector<int> slotLefts() const {
    std::vector<int> lefts;
    for (const FaceSlot& slot : engine_->slots.inUse()) lefts.push_back(slot.rect.left);
    return lefts;
  }

  OwnedFaceEngine engine_ = makeEngine(2, 16, 3);
  OwnedStorage storage_{createMemStorage(0, kHeap)};
  FrameSearch search_{kHeap, engine_->context, engine_->slots};
};

TEST_F(GroupingTest, SimilarHitsOfTheOrientationAreAveraged) {
  const HitList raw = listOf(
      {hit(1, 10, 10, 40, 1, 33), hit(5, 10, 10, 40, 1, 16), hit(9, 13, 11, 41, 1, 19), hit(2, 200, 0, 40, 1, 17)});
  const HitList groups = listOf({});
  mergeCandidateLists(kHeap, raw, groups, kUpright, search_.scratch);
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(fields(groups[0]), fields(hit(9, 12, 11, 41, 2, 15)));
  ASSERT_EQ(raw.size(), 2);
  EXPECT_EQ(raw[0].code, 17);
  EXPECT_EQ(raw[1].code, 33);
}

TEST_F(GroupingTest, TheBestDistinctGroupsGetTheSlots) {
  const HitList groups = listOf({hit(90, 4, 0, 100), hit(10, 0, 0, 100, 4),  // one cluster, which the count wins
                                 hit(99, 30, 130, 30),                       // on that face's body
                                 hit(20, 150, 0, 40), hit(30, 200, 0, 40), hit(5, 250, 0, 40)});
  EXPECT_TRUE(groupCandidates(search_, groups));
  EXPECT_EQ(slotLefts(), (std::vector{200, 150, 0}));
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(groups[0].x, 250);
  EXPECT_FALSE(search_.table.slots[1].verified);
  EXPECT_TRUE(search_.table.slots[2].verified);
  EXPECT_EQ((std::array{skinMap().at(49, 49), skinMap().at(50, 49), skinMap().at(80, 5)}),
            (std::array<uint8_t, 3>{0, 1, 1}));

  // It takes more than three hits to make a face sure.
  for (const auto& [count, sure] : {std::pair{3, false}, {4, true}}) {
    search_.table.count = 0;
    fillPlane(skinMap(), 1);
    EXPECT_FALSE(groupCandidates(search_, listOf({hit(10, 60, 80, 40, count)})));
    ASSERT_EQ(slotLefts(), std::vector{60});
    EXPECT_EQ(search_.table.slots[0].verified, sure) << count;
    EXPECT_EQ(skinMap().at(30, 40), sure ? 0 : 1) << count;
  }
}

TEST_F(GroupingTest, AWaitingSlotTakesTheHitThatFitsItsSize) {
  search_.table.count = 1;
  search_.table.slots[0] = {.rect = {100, 100, 159, 159}};
  const HitList groups = listOf({hit(60, 80, 80, 100), hit(50, 115, 115, 40), hit(70, 110, 150, 30)});
  EXPECT_FALSE(groupCandidates(search_, groups));
  EXPECT_EQ(search_.table.count, 1);
  EXPECT_EQ(search_.table.slots[0].rect, (FaceRect{105, 105, 164, 164}));
  EXPECT_TRUE(search_.table.slots[0].holdsFace());
}

TEST_F(GroupingTest, LeftoverHitsNeedAHighScoreAndAFreePlace) {
  search_.table.count = 2;
  search_.table.slots[1] = {.rect = {100, 100, 159, 159}, .status = SlotStatus::kConfirmed};
  search_.rawHits = listOf({hit(150, 110, 110, 50, 1), hit(100, 10, 200, 50, 1), hit(101, 200, 10, 50, 1)});
  admitLeftoverHits(search_);
  EXPECT_EQ(slotLefts(), (std::vector{100, 200}));
}

TEST_F(GroupingTest, HitsCanAlsoBeMergedOneByOne) {
  const HitList hits = listOf({}), groups = listOf({});
  for (const int x : {200, 40, 44, 42}) {
    hits.push({10, 16, x, 40, 40});
    mergeCandidates(search_, hits, groups);
  }
  EXPECT_EQ(slotLefts(), std::vector{42});
  EXPECT_EQ(search_.table.slots[0].code, 15);
  EXPECT_EQ((std::array{skinMap().at(18, 17), skinMap().at(17, 17), skinMap().at(18, 41)}),
            (std::array<uint8_t, 3>{0, 1, 1}));
  EXPECT_EQ(keepUnmergedHits(hits, groups), 2);
  EXPECT_EQ(fields(hits[0]), fields(hit(10, 200, 40, 40, 1)));
}

TEST_F(GroupingTest, SmallWindowsOfASkinColouredFrameNeedEdges) {
  test::TestImage gray(120, 60);
  fillRandom(gray.fill(100)->luma().crop({60, 0, 120, 60}), 1);
  buildCandidateMap(gray->luma(), engine_->context.images.edgeIntegral->view<uint32_t>());
  search_.workingSize = {120, 60};
  search_.level = {2.0, 2048, {60, 30}};
  std::vector<Candidate> room(100);
  EXPECT_EQ(collectCandidatePositions(search_, room, 2048), 20 * 5);
  search_.skinRich = true;
  EXPECT_EQ(collectCandidatePositions(search_, room, 2048), 13 * 5);
  EXPECT_EQ(search_.pointOf(room[0].position), (FacePoint{14, 0}));
}

}  // namespace
}  // namespace zelvorin::face

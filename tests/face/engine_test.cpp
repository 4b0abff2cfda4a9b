#include <gtest/gtest.h>

#include "face/engine/verification.h"
#include "tests/face/face_fixtures.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::face {
namespace {

constexpr DrawnFace kFace{110, 100, 80};

TEST(FaceEngine, CreateChecksItsArgumentsAndFitsThePipelinesHeap) {
  FaceEngine* engine = nullptr;
  EXPECT_EQ(FaceEngine_Create(kHeap, nullptr, 2, 30, 10), Status::kBadArgument);
  for (const auto& [sizeFactor, maxFaces] : {std::pair{30, 0}, {30, INT32_MAX}, {1000, 10}, {INT32_MAX, 10}}) {
    EXPECT_EQ(FaceEngine_Create(kHeap, &engine, 2, sizeFactor, maxFaces), Status::kBadArgument);
  }
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(FaceEngine_Destroy(kHeap, nullptr), Status::kOk);
  EXPECT_EQ(makeEngine(11, -4)->context.mode, 2);
  EXPECT_EQ(makeEngine(5)->context.orientation, 3);

  PrivateHeap heap;
  ASSERT_EQ(heap.create(20971520), Status::kOk);
  ASSERT_EQ(FaceEngine_Create(heap.handle(), &engine, 2, 30, 10), Status::kOk);
  EXPECT_EQ(engine->context.arena->capacity, 9130036 + 6 * (602 - 512) * 603);  // integral rows that hold 600 pixels
  EXPECT_EQ(FaceEngine_Destroy(heap.handle(), engine), Status::kOk);
}

TEST(FaceEngine, RefinesAFaceInEveryDirectionAndNamesTheDirection) {
  const int32_t resultCodes[] = {1, 5, 6, 2, 7, 8, 4, 9, 10, 3, 11, 12};
  const int32_t orientations[] = {1, 1, 2, 2, 2, 4, 4, 4, 3, 3, 3, 1};
  const OwnedFaceEngine engine = makeEngine();
  for (int direction = 0; direction < 12; ++direction) {
    SCOPED_TRACE(direction);
    // A little further than 30 degrees, which the frontal cascade might still take.
    const DrawnFace face{110, 100, 80, 30.0 * direction + (direction % 3 == 1 ? 8 : direction % 3 == 2 ? -8 : 0)};
    const sim::Frame frame = sim::toFrame(drawScene(220, 200, {face}));
    const Faces out = process(engine.get(), frame.image(), {{DrawnFace{120, 91, 84}.box()}, {orientations[direction]}});
    ASSERT_EQ(out.list.count, 1);
    EXPECT_TRUE(frames(out.rects[0], face));
    EXPECT_EQ(out.codes[0], resultCodes[direction]);
  }
}

TEST(FaceEngine, OnlyTheWidthOfABoxCounts) {
  const sim::Frame frame = sim::toFrame(drawScene(220, 200, {kFace}));
  const Faces out = process(makeEngine().get(), frame.image(), {{kFace.box(), {70, 40, 149, 159}}, {1, 1}});
  ASSERT_EQ(out.list.count, 2);
  EXPECT_EQ(out.rects[0], out.rects[1]);
}

// What the frame road verifies, and so what the published recall counts: a box one pixel outside the image is dropped.
TEST(FaceEngine, VerifiesOnlyBoxesInsideTheImage) {
  const DrawnFace topLeft{40, 40, 80}, bottomRight{190, 180, 80};
  const sim::Frame frame = sim::toFrame(drawScene(230, 220, {topLeft, bottomRight}));
  const OwnedFaceEngine engine = makeEngine();
  const auto grown = [](FaceRect box, int left, int top, int right, int bottom) {
    return FaceRect{box.left - left, box.top - top, box.right + right, box.bottom + bottom};
  };
  const struct {
    FaceRect box;
    int found;
  } cases[] = {
      {topLeft.box(), 1},     {grown(topLeft.box(), 1, 0, 0, 0), 0},     {grown(topLeft.box(), 0, 1, 0, 0), 0},
      {bottomRight.box(), 1}, {grown(bottomRight.box(), 0, 0, 1, 0), 0}, {grown(bottomRight.box(), 0, 0, 0, 1), 0},
  };
  for (const auto& [box, found] : cases) {
    SCOPED_TRACE(testing::Message() << box.left << ", " << box.top << ", " << box.right << ", " << box.bottom);
    EXPECT_EQ(process(engine.get(), frame.image(), {{box}, {1}}).list.count, found);
  }
}

TEST(FaceEngine, AllPosesChoosesTheCascadesAndSizes) {
  const auto confirms = [](const DrawnFace& face, int32_t allPoses) {
    const sim::Frame frame = sim::toFrame(drawScene(220, 200, {face}));
    return process(makeEngine().get(), frame.image(), {{kFace.box()}, {1}}, allPoses).list.count == 1;
  };
  const DrawnFace rolled{110, 100, 80, 40}, small{110, 100, 52};
  EXPECT_TRUE(confirms(kFace, 0));
  EXPECT_FALSE(confirms(rolled, 0));
  EXPECT_TRUE(confirms(rolled, 2));
  EXPECT_FALSE(confirms(small, 2));
  EXPECT_TRUE(confirms(small, 1));
}

TEST(FaceEngine, ReportsOnlyConfirmedFacesAmongTheFirstSlotsFromTheBack) {
  const DrawnFace left{50, 60, 60}, right{250, 60, 70};
  const FaceRect wall{130, 40, 169, 79};
  const sim::Frame frame = sim::toFrame(drawScene(300, 130, {left, right}));
  const Faces in({left.box(), wall, left.box(), {215, 25, 300, 110}, right.box(), left.box()}, {5, 1, 1, 1, 1, 1});
  const Faces out = process(makeEngine(2, 3, 4).get(), frame.image(), in);
  ASSERT_EQ(out.list.count, 2);
  EXPECT_TRUE(frames(out.rects[0], right));
  EXPECT_TRUE(frames(out.rects[1], left));
}

TEST(FaceEngine, ProcessSurvivesAnyBoxAndList) {
  const OwnedFaceEngine engine = makeEngine();
  const test::TestImage image = test::randomImage(64, 48, 1, ZQ_COLOR_FMT_NV21);
  const std::vector<FaceRect> boxes = {
      {0, 0, 0, 0},    {63, 47, 63, 47}, {0, 0, 63, 47},   {0, 47, 63, 47},
      {63, 0, 63, 47}, {30, 30, 29, 40}, {30, 30, 40, 10}, {INT32_MIN, 0, INT32_MAX, 5}};
  EXPECT_EQ(process(engine.get(), *image, {boxes, std::vector(boxes.size(), 2)}).list.count, 0);
  EXPECT_EQ(process(engine.get(), *test::TestImage(2, 2, ZQ_COLOR_FMT_NV12),
                    {std::vector(45, FaceRect{0, 0, 1, 0}), std::vector(45, 1)})
                .list.count,
            0);

  const sim::Frame frame = sim::toFrame(drawScene(220, 200, {kFace}));
  Faces in({kFace.box()}, {1}), out;
  EXPECT_EQ(process(engine.get(), grayImageOver(frame.luma()), in).list.count, 0);
  EXPECT_EQ(FaceEngine_Process(kHeap, nullptr, image.get(), &out.list, &in.list, 1, 1, 1), Status::kBadArgument);
  EXPECT_EQ(FaceEngine_Process(kHeap, engine.get(), image.get(), &out.list, &in.list, 0, 1, 1), Status::kBadArgument);
  in.list.count = 0;
  EXPECT_EQ(process(engine.get(), *image, in).list.count, Faces::kUntouched);
  in.list.count = -1;
  EXPECT_EQ(process(engine.get(), *image, in).list.count, 0);
}

TEST(FaceEngine, TheRegionKeepsWhatAFaceAtTheEdgeDoesNotCover) {
  const OwnedFaceEngine engine = makeEngine();
  test::TestImage image(200, 200, ZQ_COLOR_FMT_NV21);
  process(engine.get(), *image.fill(9), {{{70, 70, 127, 127}}, {1}});
  process(engine.get(), *image.fill(200), {{{11, 70, 68, 127}}, {1}});
  const Plane<uint8_t> region = engine->context.images.regionImage->view();
  EXPECT_EQ(region.at(4, 25), 9);
  EXPECT_EQ(region.at(5, 25), 200);
  EXPECT_EQ(region.at(49, 49), 200);
}

TEST(Hits, MergeWithTheLatestSimilarOne) {
  EXPECT_TRUE(faceRectsSimilar({.x = 100, .size = 29}, {.x = 104, .size = 35}));
  EXPECT_TRUE(faceRectsSimilar({.x = 100, .size = 29}, {.x = 105, .size = 35}));  // 8, a quarter of 35, apart
  EXPECT_FALSE(faceRectsSimilar({.x = 100, .size = 29}, {.x = 106, .size = 35}));
  EXPECT_FALSE(faceRectsSimilar({.x = 8, .y = 8, .size = 29}, {.size = 44}));
  EXPECT_TRUE(faceRectsSimilar({.x = 7, .y = 7, .size = 29}, {.size = 42}));   // on the same centre
  EXPECT_FALSE(faceRectsSimilar({.x = 7, .y = 7, .size = 29}, {.size = 43}));  // one and a half times 29, rounded down

  const OwnedFaceEngine engine = makeEngine();
  const OwnedStorage storage(createMemStorage(0, kHeap));
  const HitList hits = HitList::create(storage.get(), kHeap);
  RoiHit merged;
  for (const RoiHit& hit : {RoiHit{1, 16, 108, 100, 29}, RoiHit{7, 17, 100, 100, 29}, RoiHit{5, 18, 103, 101, 29}}) {
    hits.push(hit);
    EXPECT_EQ(mergeRoiHit(hits, engine->context, merged), hits.size() == 3);
  }
  EXPECT_EQ((std::array{merged.score, merged.code, merged.x, merged.y, merged.size, merged.count}),
            (std::array{7, 17, 102, 101, 29, 2}));
}

TEST(Slots, CompactFromTheBackAndTranslateTheirCodes) {
  FaceSlotTable table(kHeap);
  ASSERT_EQ(table.allocate(7), Status::kOk);
  const FaceRect oblong{0, 0, 10, 20}, squared{0, 5, 10, 15};
  for (const auto& [index, code] : {std::pair{1, 19}, {3, 27}, {4, 33}, {5, 63}, {6, 55}, {7, 16}}) {
    table.slots[index] = {oblong, SlotStatus::kConfirmed, true, code};
  }
  compactFaceSlots(table);
  Faces result(5);
  writeFaceResults(result.list, table);
  EXPECT_EQ(result.list.count, 5);
  EXPECT_EQ(result.codes, (std::vector{10, 5, 4, 0, 2}));
  EXPECT_EQ(result.rects, (std::vector{oblong, oblong, squared, squared, squared}));
  EXPECT_EQ((std::array{table.slots[0].code, table.slots[1].code, table.slots[2].code}), (std::array{7, 3, 0}));

  // A box of even sides is squared around the pixel right of and below its middle.
  FaceSlotTable even(kHeap);
  ASSERT_EQ(even.allocate(1), Status::kOk);
  even.slots[0] = {{1, 0, 10, 21}, SlotStatus::kConfirmed, true, 16};
  compactFaceSlots(even);
  Faces one(1);
  writeFaceResults(one.list, even);
  EXPECT_EQ(one.rects[0], (FaceRect{1, 6, 11, 16}));
}

TEST(FaceEngine, ReloadCopiesGoodModelsAndKeepsTheOldOnesOtherwise) {
  const OwnedFaceEngine engine = makeEngine();
  const sim::Frame frame = sim::toFrame(drawScene(220, 200, {kFace}));
  const auto results = [&] {
    Faces detected;
    EXPECT_EQ(FaceEngine_Detect(kHeap, engine.get(), &frame.image(), &detected.list), Status::kOk);
    return std::pair(process(engine.get(), frame.image(), {{kFace.box()}, {1}}, 0).rects, detected.rects);
  };
  const auto reload = [&](const std::vector<uint8_t>& records) {
    return FaceEngine_ReloadModels(kHeap, records, engine.get());
  };
  const auto before = results();

  ModelTables tables = builtInTables();
  std::vector<uint8_t> changed(rectModel0.begin(), rectModel0.end());
  storeUnaligned(&changed[64], 1 << 30);  // the first threshold
  tables.rect[0] = changed;
  ASSERT_EQ(reload(recordsOf(tables)), Status::kOk);
  EXPECT_NE(results().first, before.first);
  ASSERT_EQ(reload(recordsOf(builtInTables())), Status::kOk);
  EXPECT_EQ(results(), before);

  std::vector<uint8_t> truncated = recordsOf(tables);
  truncated.pop_back();
  EXPECT_EQ(reload(truncated), Status::kFailed);
  storeUnaligned(&changed[4], 0);
  tables.rect[0] = std::span(changed).first(16);  // well-formed, but without stages
  EXPECT_EQ(reload(recordsOf(tables)), Status::kFailed);
  EXPECT_EQ(FaceEngine_ReloadModels(kHeap, {}, engine.get()), Status::kBadArgument);
  EXPECT_EQ(results(), before);
}

TEST(FaceEngine, NoAllocationFailureLeaksOrCrashes) {
  const DrawnFace face{40, 36, 36};
  const sim::Frame frame = sim::toFrame(drawScene(80, 72, {face}));
  const Faces in({face.box()}, {1});
  test::failEachAllocation([&](const test::AllocationFault& fault) {
    FaceEngine* created = nullptr;
    const Status status = FaceEngine_Create(kHeap, &created, 2, 4, 2);
    const OwnedFaceEngine engine(created);
    ASSERT_EQ(failed(status), fault.struck());
    if (failed(status)) return;
    Faces verified, detected;
    const Status processed = FaceEngine_Process(kHeap, created, &frame.image(), &verified.list, &in.list, 1, 1, 1);
    EXPECT_EQ(processed, fault.struck() ? Status::kOutOfMemory : Status::kOk);
    static_cast<void>(FaceEngine_Detect(kHeap, created, &frame.image(), &detected.list));
    EXPECT_TRUE(fault.struck() || (verified.list.count == 1 && detected.list.count == 1));
  });
}

}  // namespace
}  // namespace zelvorin::face

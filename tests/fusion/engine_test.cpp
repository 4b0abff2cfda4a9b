/*
 * Checks how the fusion engine is set up and how it judges its input: the memory it needs, its
 * working size, the texture class of a frame and the rectangle that remains usable after a flow.
 * Engines come from a helper that takes the size of the input image, while frame classes are
 * worked out from a bare image. For the flow, the tests fill the engine's maps themselves before
 * the rectangle is shrunk.
 */
#include <functional>

#include "fusion/stages/valid_rect.h"
#include "tests/fusion/work_engine.h"
#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

TEST(Engine, RefusesASmallerPool) {
  FusionEngine* engine = nullptr;
  EXPECT_EQ(createFusionEngine(&engine, {.poolSize = kEnginePoolSize - 1}), Status::kOutOfMemory);
  EXPECT_EQ(engine, nullptr);
}

TEST(Engine, WorksAtMost800PixelsASideAndEvenOnlyWhenItShrinks) {
  // The sides are divided by the smallest whole number that brings the longer one to 800 or less.
  // For 1000 by 750 that is 2, and the 375 rows become 374 to be even; 799 by 599 is not divided
  // and stays odd.
  const std::array<int, 4> cases[] = {
      {4000, 3000, 800, 600}, {1000, 750, 500, 374}, {800, 600, 800, 600}, {799, 599, 799, 599}, {600, 801, 300, 400}};
  for (const auto& [width, height, workWidth, workHeight] : cases) {
    EXPECT_EQ(makeWorkEngine(width, height)->validRect, (ImageRect{0, 0, workWidth, workHeight}));
  }
}

TEST(ClassifyFrame, GoesByTheGradients) {
  // Levels by column of the image at an eighth of its size, where the gradient is the slope.
  const auto zigzag = [](int x, int slope) { return slope * std::abs(x % 20 - 10); };
  // In the mixed cases about a fifth of the 101 columns are steep for textured, and two fifths for
  // busy. With an even slope, 11 is still soft and 12 is busy.
  const std::pair<FrameClass, std::function<int(int)>> cases[] = {
      {kFlat, [](int) { return 0; }},
      {kFlat, [&](int x) { return zigzag(x, 3); }},
      {kSoftlyTextured, [&](int x) { return zigzag(x, 11); }},
      {kTextured, [&](int x) { return zigzag(x, x < 80 ? 5 : 25); }},
      {kBusy, [&](int x) { return zigzag(x, x < 60 ? 5 : 25); }},
      {kBusy, [&](int x) { return zigzag(x, 12); }},
  };
  for (const auto& [expected, levelAt] : cases) {
    test::TestImage image(808, 64);
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 808; ++x) image->luma().at(x, y) = static_cast<uint8_t>(levelAt(x / 8));
    }
    // No case expects this class, so a result that was not written would show.
    FrameClass frameClass = kFewTracks;
    ASSERT_EQ(classifyFrame(kHeap, *image, frameClass), Status::kOk);
    EXPECT_EQ(frameClass, expected);
  }
}

TEST(ClassifyFrame, DoesNotTakeRowPaddingForFlatPixels) {
  // A gentle slope. Eight columns fill their rows; five leave three bytes over.
  for (const int columns : {8, 5}) {
    test::TestImage image(8 * columns, 64);
    for (int y = 0; y < image->height; ++y) {
      // If the three spare bytes of a row were counted as flat, they would make up 3 of 8 values
      // and could change the class for five columns only.
      for (int x = 0; x < image->width; ++x) image->luma().at(x, y) = static_cast<uint8_t>(5 * (x / 8 + y / 8));
    }
    FrameClass frameClass = kFewTracks;
    ASSERT_EQ(classifyFrame(kHeap, *image, frameClass), Status::kOk);
    EXPECT_EQ(frameClass, kSoftlyTextured) << columns;
  }
}

TEST(ShrinkValidRect, KeepsWhatTheFlowLeavesInsideTheImage) {
  // Edges move in steps of 3 pixels. With a flow of -20, column 18 would land at -2 and column 21
  // lands at 1, so the left edge is 21. With a flow of 10, row 78 lands at 88 and row 81 would
  // pass the height of 90.
  const struct {
    float flowX, flowY;
    ImageRect rect;
  } cases[] = {{0, 0, {3, 3, 117, 87}},
               {2, 2, {0, 0, 114, 84}},  // lattice positions 114 and 84 land 4 pixels from the far edges
               {-20, 10, {21, 0, 120, 78}},
               {30, -5, {0, 6, 87, 90}}};
  for (const auto& [flowX, flowY, rect] : cases) {
    const OwnedEngine engine = makeWorkEngine(120, 90);
    fillPlane(engine->flowMapX.view(), flowX);
    fillPlane(engine->flowMapY.view(), flowY);
    EXPECT_EQ(shrinkValidRectByFlow(*engine), Status::kOk);
    EXPECT_EQ(engine->validRect, rect);
  }
  const OwnedEngine engine = makeWorkEngine(120, 90);
  // No column stays inside with such a flow, and it is far beyond the range of an int. The call
  // must report that instead of returning an empty rectangle.
  fillPlane(engine->flowMapX.view(), 1e30f);
  EXPECT_EQ(shrinkValidRectByFlow(*engine), Status::kUnsupported);
}

}  // namespace
}  // namespace zelvorin::fusion

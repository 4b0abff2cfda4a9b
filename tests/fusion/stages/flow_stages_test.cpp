// The stages that refine the flow and warp along it.
#include <cmath>

#include "align/warp/mesh_warp.h"
#include "denseflow/dflow.h"
#include "fusion/stages/dense_flow.h"
#include "fusion/stages/grid_warp_stage.h"
#include "fusion/stages/warp_stage.h"
#include "runtime/numeric.h"
#include "tests/fusion/masks/test_masks.h"
#include "tests/fusion/work_engine.h"
#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

using test::planesMatch;
using test::TestImage;

// Averages the square of side 2 * radius + 1 around a pixel. Indices past an edge are clamped, so
// edge pixels count repeatedly and the divisor stays the same everywhere. Radius 0 gives back the
// pixel itself, which the upsampling test uses to mean "not smoothed".
template <typename T>
double boxMean(Plane<T> plane, int x, int y, int radius) {
  double sum = 0;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx)
      sum += plane.at(clampIndex(x + dx, plane.width), clampIndex(y + dy, plane.height));
  }
  return sum / ((2 * radius + 1) * (2 * radius + 1));
}

// The flow engine's own answer for the two images, with the smoothness weighed by 1600.
TEST(ComputeDenseFlow, WeighsSmoothnessAsTheStageMeans) {
  // A smooth bump that peaks at 180 on a ground of 60, always on row 20. Only its column differs
  // between the two images, so the motion is 2.5 pixels, purely horizontal.
  const auto blob = [](double centre) {
    return test::makeMask(48, 40, [=](int x, int y) {
      return static_cast<int>(std::lround(60 + 120 * std::exp(-(std::pow(x - centre, 2) + std::pow(y - 20, 2)) / 60)));
    });
  };
  const TestImage first = blob(22);
  const TestImage second = blob(24.5);

  const denseflow::OwnedDFlow engine = denseflow::makeDFlow(denseflow::kMethodHornSchunck);
  ASSERT_NE(engine, nullptr);
  float* fieldX = nullptr;
  float* fieldY = nullptr;
  // Only the smoothness is set here, so the exact comparison below also holds the stage to the
  // engine's defaults for everything else.
  ASSERT_EQ(DFlow_SetProperty(engine.get(), denseflow::kPropertyAlpha, 1600), denseflow::kDFlowOk);
  ASSERT_EQ(DFlow_Process(engine.get(), &*first, &*second, &fieldX, &fieldY, nullptr), denseflow::kDFlowOk);

  PlaneBuffer<float> flowX, flowY;
  for (PlaneBuffer<float>* map : {&flowX, &flowY}) {
    ASSERT_EQ(map->allocate(48, 40), Status::kOk);
    fillPlane(map->view(), 0.0f);
  }
  ASSERT_EQ(computeDenseFlow(kHeap, *first, *second, first->bounds(), {flowX.view(), flowY.view()}, nullptr, false),
            Status::kOk);
  EXPECT_TRUE(planesMatch(flowX.view(), Plane<const float>{fieldX, 48, 40}));
  EXPECT_TRUE(planesMatch(flowY.view(), Plane<const float>{fieldY, 48, 40}));
}

// Recomputes the result pixel by pixel. The variation is 30 times the deviation from a 7 x 7 mean,
// capped at 255, and it decides whether a pixel takes the 21 x 21 mean or keeps its own flow.
TEST(UpsampleFlowField, SmoothsOnlyEvenFlowAndSaturatesTheVariation) {
  constexpr int kWidth = 70;
  constexpr int kHeight = 50;
  // Horizontally a ripple with a step of 30 pixels, vertically a step of 2.6, whose variation next to it is 11.
  PlaneBuffer<float> maps[4];
  for (PlaneBuffer<float>& map : maps) ASSERT_EQ(map.allocate(kWidth, kHeight), Status::kOk);
  const FlowMaps source = {maps[0].view(), maps[1].view()};
  const FlowMaps result = {maps[2].view(), maps[3].view()};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The ripple alone deviates by about 0.1, a variation near 3, and so gets smoothed. At
      // column 39, three of the seven columns lie past the step: the deviation is about 12.9, and
      // 30 times that saturates.
      source.x.at(x, y) = (x < 40 ? 0 : 30) + 0.1f * static_cast<float>((x + y) % 3);
      // Row 22 sees one row in seven past the step: 2.6 / 7 * 30 is 11.1, just above the limit of
      // 10, so it must stay unsmoothed.
      source.y.at(x, y) = y < 25 ? 0 : 2.6f;
    }
  }
  // The rectangle passed below, {4, 2, 66, 90}, shrunk by 3 on each side and only then clipped to
  // the map. Clipping first would end it at row 47 instead of 50.
  const ImageRect area = {7, 5, 63, kHeight};

  for (const int parallax : {kSlightParallax, kNoParallax}) {
    TestImage variation(kWidth, kHeight);
    // The 9 left in the variation map has to be overwritten everywhere: outside the area the
    // expected value is 0, and the tolerance is too small to let a leftover pass.
    ASSERT_EQ(upsampleFlowField(kHeap, source, {4, 2, 66, 90}, variation.fill(9)->luma(), result, parallax),
              Status::kOk);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = area.contains(x, y);
        // Windows are clamped to the area, not to the map, so flow from outside never leaks in.
        // Outside the area the flow is expected unchanged.
        const auto mean = [&](Plane<float> map, int radius) {
          return inside ? boxMean(map.crop(area), x - area.left, y - area.top, radius) : map.at(x, y);
        };
        const double deviation =
            std::max(std::abs(source.x.at(x, y) - mean(source.x, 3)), std::abs(source.y.at(x, y) - mean(source.y, 3)));
        const int measured = variation->luma().at(x, y);
        ASSERT_NEAR(measured, std::min(30 * deviation, 255.0), 1.01) << x << ", " << y;
        // Decides by the measured variation rather than the recomputed one, so a rounding
        // difference at the limit of 10 cannot pick the wrong radius. Without parallax everything
        // is smoothed, even across the steps.
        const int radius = parallax == kNoParallax || measured <= 10 ? 10 : 0;
        ASSERT_NEAR(result.x.at(x, y), mean(source.x, radius), 1e-3) << x << ", " << y;
        ASSERT_NEAR(result.y.at(x, y), mean(source.y, radius), 1e-3) << x << ", " << y;
      }
    }
    // Six columns shrunk by 3 on each side leave nothing, from 7 to 7, and an empty area is
    // refused.
    EXPECT_EQ(upsampleFlowField(kHeap, source, {4, 2, 10, 40}, variation->luma(), result, parallax),
              Status::kUnsupported);
  }
}

// Only a frame with depth compares detail, and not a flat one; only a textured one keeps to the depth edges.
TEST(WarpStage, RefinesTheFlowFromDetailOrDepthEdgesByTheFrame) {
  // The textured frame at parallax 1 and 2 shows that detail can drop out while the depth edges
  // stay.
  const struct {
    FrameClass frameClass;
    int parallax;
    bool detail, depthEdges;
  } cases[] = {{kFewTracks, 1, true, true},       {kTextured, 1, true, true}, {kTextured, 2, false, true},
               {kSoftlyTextured, 0, true, false}, {kFlat, 0, false, false},   {kBusy, -1, true, false},
               {kBusy, 2, false, false}};
  for (const auto& c : cases) {
    const DenseFlowInputs inputs = denseFlowInputsFor(c.frameClass, c.parallax);
    EXPECT_EQ(std::pair(inputs.detail, inputs.depthEdges), std::pair(c.detail, c.depthEdges))
        << "class " << c.frameClass << ", parallax " << c.parallax;
  }
}

TEST(LocalContrastMap, MatchesABruteForceComputation) {
  // Faint texture puts the contrast of some pixels next to every threshold.
  TestImage source = test::randomMask(75, 61, 3, {97, 98, 99, 100, 101, 102, 103});
  // The tall step would wrap around if its contrast were not saturated.
  fillPlane(source->luma().crop({10, 10, 20, 20}), 103);
  // At a corner of this step the contrast is about 34, and with a gain of 11 that makes some 370,
  // more than a byte holds.
  fillPlane(source->luma().crop({40, 8, 75, 30}), 147);
  fillPlane(source->luma().crop({20, 45, 22, 47}), 102);
  const ImageRect rect = {5, 2, 71, 59};
  // The rectangle above with each edge rounded down to a multiple of 4: 5 becomes 4, 2 becomes 0,
  // 71 becomes 68 and 59 becomes 56.
  const ImageRect region = {4, 0, 68, 56};

  // The threshold is 26 less twice the parallax. With a gain of 11, a contrast of 2 gives 22,
  // which passes at parallax 3 and 2 but not at 1, where the threshold is 24.
  const struct {
    FrameClass frameClass;
    int parallax, radius, gain, threshold;
  } cases[] = {{kSoftlyTextured, 3, 5, 8, 20}, {kSoftlyTextured, 0, 5, 8, 26}, {kTextured, 3, 8, 11, 20},
               {kTextured, 2, 8, 11, 22},      {kTextured, 1, 8, 11, 24},      {kBusy, 0, 8, 11, 26},
               {kFlat, -1, 8, 11, 28}};
  for (const auto& [frameClass, parallax, radius, gain, threshold] : cases) {
    TestImage expected(75, 61);
    expected.fill(0);
    const Plane<uint8_t> inner = source->luma().crop(region);
    for (int y = 0; y < inner.height; ++y) {
      for (int x = 0; x < inner.width; ++x) {
        // The mean is cut to a whole number before the subtraction, and its window is clamped to
        // the region, not to the whole image.
        if (std::abs(inner.at(x, y) - static_cast<int>(boxMean(inner, x, y, radius))) * gain < threshold) continue;
        for (int dy = -2; dy <= 2; ++dy) {
          // Each hit spreads over a diamond: five pixels on its own row, three on the rows beside
          // it, one two rows away. It may leave the region and is clipped only by the image.
          const int reach = 2 - std::abs(dy);
          // Only x needs the region's offset, because the region starts at row 0.
          const ImageRect run = {region.left + x - reach, y + dy, region.left + x + reach + 1, y + dy + 1};
          fillPlane(expected->luma().crop(clipTo(run, expected->bounds())), 255);
        }
      }
    }
    TestImage mask(75, 61);
    // Starting from 255 shows that the map also clears what lies outside the region.
    ASSERT_EQ(localContrastMap(kHeap, mask.fill(255)->luma(), source->luma(), parallax, frameClass, &rect),
              Status::kOk);
    EXPECT_TRUE(planesMatch(mask->luma(), expected->luma())) << frameClass;
  }
}

TEST(WarpStage, CorrectsTheFlowAndLearnsTheGrayLevels) {
  // The narrower image shows the same view, darker and moved by (3, -2), of which the flow knows (1, 0).
  const test::WaveTexture texture;
  TestImage wider(480, 360, ZQ_COLOR_FMT_NV21);
  TestImage narrower(480, 360, ZQ_COLOR_FMT_NV21);
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 480; ++x) {
      wider->luma().at(x, y) = static_cast<uint8_t>(texture(x / 3.0, y / 3.0));
      // What the wider image shows at (x, y) appears here at (x + 3, y - 2), at 0.8 of its
      // brightness.
      narrower->luma().at(x, y) = static_cast<uint8_t>(0.8 * texture((x - 3) / 3.0, (y + 2) / 3.0));
    }
  }

  for (const int parallax : {kNoParallax, kStrongParallax}) {
    const OwnedEngine engine = makeWorkEngine(480, 360);
    engine->frameClass = kTextured;
    engine->parallaxLevel = parallax;
    // The flow starts at (1, 0), which leaves (2, -2) for the stage to find.
    fillPlane(engine->flowMapX.view(), 1);
    ASSERT_EQ(warpStage(*engine, *wider, wider->bounds(), *narrower), Status::kOk);
    ASSERT_EQ(engine->validRect, (ImageRect{60, 24, 420, 336}));

    double error = 0;
    for (int y = 24; y < 336; ++y) {
      for (int x = 60; x < 420; ++x)
        error += std::hypot(engine->flowMapX.row(y)[x] - 3, engine->flowMapY.row(y)[x] + 2);
    }
    EXPECT_LT(error / (360 * 312), 0.4) << parallax;
    // Level 100 of the darker image stands for 100 / 0.8 = 125 in the wider one; the second table
    // goes the other way.
    EXPECT_NEAR(engine->lutRef[100], 125, 3);
    EXPECT_NEAR(engine->lutAux[125], 100, 3);

    // The valid rectangle is also an input: with a strip only 100 pixels wide left in the engine,
    // the stage is expected to refuse.
    engine->validRect = {200, 0, 300, 360};
    EXPECT_EQ(warpStage(*engine, *wider, wider->bounds(), *narrower), Status::kUnsupported);
  }
}

// The ratio of the widths serves both axes, so the flow grid and the work images each have rows that the other lacks.
TEST(WarpStage, StaysInsideBothGridsWhenTheCropHasAnotherAspect) {
  TestImage image(480, 480, ZQ_COLOR_FMT_NV21);
  image.fill(100);
  // The lower margin of 24 rows counts from whichever grid ends first: 240 - 24 = 216 for the flat
  // crop, 360 - 24 = 336 for the tall one.
  for (const auto& [cropHeight, validBottom] : {std::pair{240, 216}, {480, 336}}) {
    const OwnedEngine engine = makeWorkEngine(480, 360);
    ASSERT_EQ(warpStage(*engine, *image, {0, 0, 480, cropHeight}, *image), Status::kOk);
    EXPECT_EQ(engine->validRect, (ImageRect{60, 24, 420, validBottom}));
  }
}

TEST(GridWarpStage, SamplesTheNarrowerImageAlongTheFlowAndKeepsTheOutputElsewhere) {
  const test::WaveTexture texture;
  TestImage narrower(200, 160, ZQ_COLOR_FMT_NV12);
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 200; ++x) narrower->luma().at(x, y) = static_cast<uint8_t>(texture(x / 4.0, y / 4.0) + 0.5);
  }
  const OwnedEngine engine = makeWorkEngine(100, 80);
  // Flow is in work pixels, and the narrower image is twice as wide as the work size, so this
  // moves the samples by 2.5 and -4 of its pixels.
  fillPlane(engine->flowMapX.view(), 1.25f);
  fillPlane(engine->flowMapY.view(), -2);
  // The crop is 1.5 times the work size, which turns this into {15, 12, 135, 108}. Outside it the
  // warped image must hold the 7 of the view.
  engine->validRect = {10, 8, 90, 72};

  TestImage view(150, 120, ZQ_COLOR_FMT_GRAY, 9);
  TestImage warped(150, 120);
  ASSERT_EQ(gridWarpStage(*engine, *narrower, *warped, *view.fill(7)), Status::kOk);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 150; ++x) {
      const double truth = texture(((x + 0.5) * 4 / 3 - 0.5 + 2.5) / 4, ((y + 0.5) * 4 / 3 - 0.5 - 4) / 4);
      const bool valid = ImageRect{15, 12, 135, 108}.contains(x, y);
      ASSERT_NEAR(warped->luma().at(x, y), valid ? truth : 7, valid ? 2.5 : 0) << x << ", " << y;
    }
  }

  // Exactly: every 16th crop pixel comes from its centre's place in the narrower image, moved by the flow there, which
  // is given in work pixels.
  const int columns = (150 + 15) / 16 + 1;
  // One node more than there are cells, so that the last, partial cell has a far edge too: 120
  // rows make 8 cells and 9 nodes.
  const int rows = (120 + 15) / 16 + 1;
  std::vector<int32_t> sourceX(columns * rows);
  std::vector<int32_t> sourceY(columns * rows);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const double flowX = 1.25 * 200 / 100;
      const double flowY = -2.0 * 200 / 100;
      // Positions are in sixteenths of a pixel, truncated toward zero. For the first node, 0.667 +
      // 2.5 - 0.5 is 2.667, times 16 is 42.67, stored as 42.
      sourceX[row * columns + column] =
          static_cast<int32_t>((200 * 0.5 / 150 + (flowX + column * 16 * 200.0 / 150) - 0.5) * 16);
      sourceY[row * columns + column] =
          static_cast<int32_t>((160 * 0.5 / 120 + (flowY + row * 16 * 160.0 / 120) - 0.5) * 16);
    }
  }
  TestImage expected(150, 120);
  const ImageRect valid = {15, 12, 135, 108};
  ASSERT_EQ(align::meshWarp(&*narrower, &*expected.fill(7), sourceX.data(), sourceY.data(), 4, &valid), Status::kOk);
  EXPECT_TRUE(planesMatch(warped->luma(), expected->luma()));
}

}  // namespace
}  // namespace zelvorin::fusion

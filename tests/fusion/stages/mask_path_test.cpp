// The decisions around the masks, and the weights that come out at the end.
#include "fusion/stages/mask_path.h"

#include "align/resize/downscale.h"
#include "fusion/cell_grid.h"
#include "fusion/masks/difference_maps.h"
#include "fusion/stages/final_mask.h"
#include "tests/fusion/masks/test_masks.h"
#include "tests/fusion/work_engine.h"
#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

TEST(MaskPath, FollowsDepthTracksAndAgreement) {
  struct Frame {
    FrameClass frameClass;
    int parallax, spread, usable;
    int edges = 2000;  // of 40000 pixels, in depth and in the flow
    float agreement = 0.9f;
    int tracks = 2000;
    bool highZoom = false;
    uint8_t flowVariation = 3;  // of the edges in the flow
  };
  const struct {
    Frame frame;
    FrameClass frameClass;
    bool full, wide, strong;
    int low = 20;
  } cases[] = {
      // Above 2159 tracks it takes one in sixty of them as usable to show a second motion.
      {{kTextured, 3, 0, 72, 2000, 0.9f, 2160}, kTextured, false, false, false},
      {{kTextured, 3, 0, 71, 2000, 0.9f, 2159}, kTextured, true, false, false},
      // The strong mask: a busy frame's tracks agreeing well, or any frame's disagreeing.
      {{kBusy, 0, 40, 501, 2000, 0.651f}, kBusy, true, true, true},
      {{kBusy, 0, 40, 501, 2000, 0.65f}, kBusy, true, true, false},
      {{kTextured, 1, 40, 181, 2000, 0.61f}, kTextured, true, false, true},
      {{kTextured, 1, 40, 180, 2000, 0.61f}, kTextured, true, false, false},
      // At a high zoom the flow has to vary more to count as an edge.
      {{kTextured, 3, 0, 0, 49, 0.9f, 2000, true, 5}, kTextured, false, false, false},
      {{kTextured, 3, 0, 0, 2000, 0.9f, 2000, true, 4}, kSingleSurface, false, false, false},
      {{kTextured, 3, 0, 70}, kTextured, false, false, false},
      {{kTextured, 3, 0, 71}, kTextured, true, false, false},
      {{kTextured, 3, 0, 100, 2000, 0.9f, 3000}, kTextured, false, false, false},
      {{kTextured, 2, 8, 36}, kTextured, true, false, false},
      {{kTextured, 2, 8, 35}, kTextured, false, false, false},
      {{kTextured, 3, 0, 299}, kTextured, true, false, false},
      {{kTextured, 3, 0, 300, 2000, 0.5f}, kTextured, true, true, false, 30},
      {{kTextured, 1, 40, 189, 2000, 0.61f}, kTextured, true, false, true},
      {{kTextured, 1, 40, 190, 2000, 0.63f}, kTextured, true, true, false},
      {{kBusy, 0, 40, 501, 399}, kBusy, true, true, true},
      {{kFewTracks, 1, 40, 0}, kFewTracks, true, true, false},
      {{kFewTracks, 1, 40, 0, 39}, kSingleSurface, true, false, false},
      {{kTextured, 3, 0, 0, 40}, kTextured, false, false, false},
      {{kFlat, 3, 0, 0, 49}, kSingleSurface, false, false, false},
      {{kBusy, 3, 0, 0, 399}, kBusyEvenFlow, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    const OwnedEngine engine = makeWorkEngine(200, 200);
    engine->frameClass = c.frame.frameClass;
    engine->parallaxLevel = c.frame.parallax;
    engine->dispMax = static_cast<uint8_t>(c.frame.spread);
    engine->dispLimit = 8;
    engine->matchList.count = c.frame.tracks;
    engine->matchList.usableCount = c.frame.usable;
    engine->agreementShare = c.frame.agreement;
    engine->highZoom = c.frame.highZoom;
    std::fill_n(engine->contrastMask->plane[0], c.frame.edges, 255);
    std::fill_n(engine->flowVarMap->plane[0], c.frame.edges, c.frame.flowVariation);

    const MaskPath path = chooseMaskPath(*engine);
    EXPECT_EQ(engine->frameClass, c.frameClass);
    EXPECT_EQ(std::tuple(path.full, path.wideInputs, path.settings.strong, path.settings.lowThreshold),
              std::tuple(c.full, c.wide, c.strong, c.low));
    EXPECT_EQ(path.settings.highThreshold, 40);
  }
}

TEST(MaskPath, OnlyTheFullOneMindsALargeBrightnessOffset) {
  const OwnedEngine engine = makeWorkEngine(64, 48);
  const PlanarImage& image = *engine->refWork;
  for (const auto& [offset, full, status] :
       {std::tuple{-79, true, Status::kOk}, {-80, true, Status::kUnsupported}, {-80, false, Status::kOk}}) {
    ASSERT_EQ(engine->cellGrid.nodes.assign(9, 7, offset), Status::kOk);
    EXPECT_EQ(runMaskPath(*engine, {full, true, {}}, image, image.bounds(), image), status);
  }
  // The mean is truncated: 79.98 is not above 79.
  ASSERT_EQ(engine->cellGrid.nodes.assign(9, 7, 80), Status::kOk);
  engine->cellGrid.nodes.view().at(4, 3) = -79;
  EXPECT_EQ(runMaskPath(*engine, {true, true, {}}, image, image.bounds(), image), Status::kOk);
}

TEST(MaskPath, WideInputsShowTheCropWithItsBrightnessEvenedOut) {
  const ImageRect crop = {100, 60, 500, 360};
  test::TestImage wider(600, 400, ZQ_COLOR_FMT_NV21);
  test::TestImage warped(crop.width(), crop.height());
  // The enlargement reads a pixel beyond the crop.
  fillPlane(wider.fill(0)->luma().crop({99, 59, 501, 361}), 160);
  fillPlane(warped.fill(100)->luma().crop({240, 80, 320, 160}), 0);
  const OwnedEngine engine = makeWorkEngine(200, 150);
  ASSERT_EQ(engine->cellGrid.nodes.assign(26, 20, 60), Status::kOk);
  ASSERT_EQ(runMaskPath(*engine, {true, true, {.strong = true}}, *wider, crop, *warped), Status::kOk);

  const Mask differences = engine->diffMask->luma();
  EXPECT_NE(differences.at(140, 60), 0);
  fillPlane(differences.crop({110, 30, 170, 90}), 0);
  EXPECT_EQ(countPixels(differences, [](uint8_t value) { return value != 0; }), 0);
}

// The wide inputs are 1008 pixels wide and a multiple of 4 high: the wider image's crop, and the crop image evened out.
TEST(MaskPath, WideInputsAre1008PixelsWide) {
  const ImageRect crop = {100, 60, 500, 361};
  const test::TestImage wider = test::randomImage(600, 400, 1, ZQ_COLOR_FMT_NV21);
  const test::TestImage warped = test::randomImage(crop.width(), crop.height(), 2);
  const auto prepare = [](FusionEngine& engine) {
    ASSERT_EQ(engine.cellGrid.nodes.assign(26, 20, 3), Status::kOk);
    engine.cellGrid.nodes.view().at(5, 5) = -20;
    fillPlane(engine.agreementMap->luma(), 200);
  };
  const OwnedEngine engine = makeWorkEngine(200, 150);
  prepare(*engine);
  ASSERT_EQ(runMaskPath(*engine, {true, true, {.lowThreshold = 30}}, *wider, crop, *warped), Status::kOk);

  const OwnedEngine other = makeWorkEngine(200, 150);
  prepare(*other);
  test::TestImage reference(1008, 756);
  test::TestImage aligned(1008, 756);
  ASSERT_EQ(align::downscaleImage(kHeap, *wider, *reference, &crop), Status::kOk);
  ASSERT_EQ(align::downscaleImage(kHeap, *warped, *aligned), Status::kOk);
  addUpsampledGridScaled(other->cellGrid, aligned->luma(), other->validRect, 200, 150);
  ASSERT_EQ(diffMaskStage(*other, *reference, *aligned, {.lowThreshold = 30}), Status::kOk);
  EXPECT_TRUE(test::planesMatch(engine->diffMask->luma(), other->diffMask->luma()));
  EXPECT_GT(countPixels(other->diffMask->luma(), [](uint8_t value) { return value != 0; }), 100);
}

TEST(FinalMask, FadesInFromTheSeamUpToTheWeightsAndReportsItsCoverage) {
  const OwnedEngine engine = makeWorkEngine(200, 100);
  const Plane<uint8_t> mask = engine->seamMask->luma();
  fillPlane(engine->detailDiffHalf->luma(), kEqualDetail);
  fillPlane(mask.crop({10, 10, 110, 90}), 255);
  fillPlane(engine->faceRegionMask->luma().crop({140, 30, 180, 70}), 255);
  engine->frame.wider.faces.count = 1;
  engine->frame.wider.faces.rects[0] = {140, 30, 179, 69};
  ASSERT_EQ(buildFinalMask(*engine, {.detail = 0.8f, .face = 0.5f}), Status::kOk);

  // The detail fades in over 20 x 0.8 pixels, and the face over 5 x 1.5.
  for (int depth = 0; depth < 20; ++depth) {
    EXPECT_NEAR(mask.at(9 + depth, 50), 204 * std::min(depth / 17.0, 1.0), 2) << depth;
    EXPECT_NEAR(mask.at(139 + depth, 50), 127 * std::min(depth / 8.0, 1.0), 2) << depth;
  }
  EXPECT_EQ(maskCoverageOf(mask), 204 * 1000 + 48);
}

// The final mask worked out pixel by pixel: a region to fuse, a region capped by the seam, and a face apart from both.
struct FinalMaskRegions {
  static constexpr ImageRect kFused{10, 10, 90, 110};
  static constexpr ImageRect kCapped{110, 10, 210, 110};
  static constexpr ImageRect kFace{230, 20, 310, 100};

  FinalMaskRegions() {
    fillPlane(engine->detailDiffHalf->luma(), kEqualDetail);
    fillPlane(seam().crop(kFused), 255);
    fillPlane(seam().crop(kCapped), 128);
    fillPlane(engine->faceRegionMask->luma().crop(kFace), 255);
  }

  Plane<uint8_t> seam() const { return engine->seamMask->luma(); }
  void addFace(int width) {
    engine->frame.wider.faces.count = 1;
    engine->frame.wider.faces.rects[0] = {kFace.left, kFace.top, kFace.left + width, kFace.bottom - 1};
  }

  // The feather of a region: the city-block depth of a pixel in it, over maxDistance + 1 steps.
  static int ramp(const ImageRect& r, int maxDistance, int x, int y) {
    if (!r.contains(x, y)) return 0;
    const int depth = std::min({x - r.left + 1, r.right - x, y - r.top + 1, r.bottom - y});
    const int full = maxDistance + 1;
    return (255 * std::min(depth, full) + full / 2) / full;
  }

  const OwnedEngine engine = makeWorkEngine(320, 200);
};

TEST(FinalMask, FeathersEachRegionByTheWeights) {
  const struct {
    float detail, face;
    int faceWidth;
    int fusedRamp, faceRamp;
  } cases[] = {
      {0.8f, 0.5f, 39, 16, 7},  // 5 pixels for a narrow face, half as many again for a doubtful one
      {1.3f, 1, 110, 25, 11},   // a tenth of a wide face, and at most 25 for the seam
      {0.7f, 0.7f, 110, 14, 16}, {0.8f, 0.8f, 60, 16, 6},
      {1, 1, 59, 20, 5},         {0, 1, 110, 20, 0},  // nothing of the face, which needs no feathering then
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "weights " << c.detail << ", " << c.face);
    FinalMaskRegions frame;
    frame.addFace(c.faceWidth);
    ASSERT_EQ(buildFinalMask(*frame.engine, {.detail = c.detail, .face = c.face}), Status::kOk);

    const int cap = static_cast<int>(std::max(255 * c.detail, 178.0f));
    const float faceWeight = std::min(c.face, c.detail);
    const int cappedRamp = std::min(c.fusedRamp + 20, 50);
    int blended = 0;
    int largest = 0;
    EXPECT_TRUE(test::maskIs(frame.seam(), [&](int x, int y) {
      const int fused = std::min(cap, 255) * FinalMaskRegions::ramp(FinalMaskRegions::kFused, c.fusedRamp, x, y) / 255;
      const int capped = std::min(cap, 128) * FinalMaskRegions::ramp(FinalMaskRegions::kCapped, cappedRamp, x, y) / 255;
      const int face = static_cast<int>(
          faceWeight * static_cast<float>(FinalMaskRegions::ramp(FinalMaskRegions::kFace, c.faceRamp, x, y)));
      const int value = c.faceRamp == 0 ? std::max(fused, capped) : std::max({fused, capped, face});
      blended += value != 0;
      largest = std::max(largest, value);
      return value;
    }));
    EXPECT_EQ(maskCoverageOf(frame.seam()), blended * 100 / 320 / 200 + 1000 * largest);
  }
}

TEST(FinalMask, CapsARegionThatDisagreesInDetail) {
  const struct {
    float detail;
    int parallax, usable;
    bool highZoom;
    int disagreeing;  // of the 2000 pixels that the fused region covers at half size
    int centre;
  } cases[] = {
      // With more than 300 tracks and some depth, more than 43 % is too much; otherwise more than 45 %.
      {0.8f, 1, 301, false, 880, 100},
      {0.8f, 1, 301, false, 850, 204},
      {0.8f, 1, 300, false, 880, 204},
      {0.8f, 2, 301, false, 880, 204},
      {0.8f, 2, 301, false, 895, 204},
      {0.8f, 2, 301, false, 910, 100},
      {0.51f, 1, 301, false, 880, 100},
      // Not for a frame of little weight, nor at a high zoom.
      {0.5f, 1, 301, false, 880, 178},
      {0.8f, 1, 301, true, 880, 204},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    FinalMaskRegions frame;
    frame.engine->parallaxLevel = c.parallax;
    frame.engine->matchList.usableCount = c.usable;
    frame.engine->highZoom = c.highZoom;
    const Plane<uint8_t> half = frame.engine->detailDiffHalf->luma().crop({5, 5, 45, 55});
    for (int i = 0; i < c.disagreeing; ++i) half.at(i % 40, i / 40) = 255;
    ASSERT_EQ(buildFinalMask(*frame.engine, {.detail = c.detail}), Status::kOk);
    EXPECT_EQ(frame.seam().at(50, 60), c.centre);
  }
}

}  // namespace
}  // namespace zelvorin::fusion

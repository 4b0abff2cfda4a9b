// The decisions around the masks, and the weights that come out at the end.
#include "fusion/stages/mask_path.h"

#include "fusion/masks/difference_maps.h"
#include "fusion/stages/final_mask.h"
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
  };
  const struct {
    Frame frame;
    FrameClass frameClass;
    bool full, wide, strong;
    int low = 20;
  } cases[] = {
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
    std::fill_n(engine->contrastMask->plane[0], c.frame.edges, 255);
    std::fill_n(engine->flowVarMap->plane[0], c.frame.edges, 3);

    const MaskPath path = chooseMaskPath(*engine);
    EXPECT_EQ(engine->frameClass, c.frameClass);
    EXPECT_EQ(std::tuple(path.full, path.wideInputs, path.settings.strong, path.settings.lowThreshold),
              std::tuple(c.full, c.wide, c.strong, c.low));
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

// A region of 50 x 40 half-size pixels is capped when more than a share of them disagree in detail: 0.45, or 0.43 on a
// frame of little parallax and many usable tracks. Only a detail weight above 0.5 at a modest zoom caps anything.
TEST(FinalMask, CapsTheSeamRegionsThatDisagreeUnderTheFramesShare) {
  const struct {
    float detail;
    bool highZoom;
    int parallax, usable, disagreeing;
    bool capped;
  } cases[] = {
      {0.8f, false, 3, 1000, 895, false}, {0.8f, false, 3, 1000, 905, true},  {0.8f, false, 1, 301, 855, false},
      {0.8f, false, 1, 301, 865, true},   {0.8f, false, 1, 300, 865, false},  {0.8f, false, 2, 301, 865, false},
      {0.5f, false, 3, 1000, 905, false}, {0.51f, false, 3, 1000, 905, true}, {0.8f, true, 3, 1000, 905, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    const OwnedEngine engine = makeWorkEngine(200, 100);
    engine->highZoom = c.highZoom;
    engine->parallaxLevel = c.parallax;
    engine->matchList.usableCount = c.usable;
    fillPlane(engine->faceRegionMask->luma(), 0);
    const Plane<uint8_t> seam = engine->seamMask->luma();
    fillPlane(seam, 0);
    fillPlane(seam.crop({10, 10, 110, 90}), 255);
    const Plane<uint8_t> detail = engine->detailDiffHalf->luma();
    fillPlane(detail, kEqualDetail);
    for (int i = 0; i < c.disagreeing; ++i) detail.at(5 + i % 50, 5 + i / 50) = 200;

    ASSERT_EQ(buildFinalMask(*engine, {.detail = c.detail, .face = 0}), Status::kOk);
    // A capped region holds 100 at its middle, an uncapped one the detail weight, at least 178.
    if (c.capped) {
      EXPECT_EQ(seam.at(60, 50), 100);
    } else {
      EXPECT_GE(seam.at(60, 50), 178);
    }
  }
}

}  // namespace
}  // namespace zelvorin::fusion

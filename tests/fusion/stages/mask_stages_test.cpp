#include "fusion/stages/diff_mask.h"

#include "align/filters/toolkit_filters.h"
#include "fusion/masks/graph_cut.h"
#include "fusion/stages/seam_mask.h"
#include "fusion/stages/seam_tiles.h"
#include "tests/fusion/masks/test_masks.h"
#include "tests/support/faults.h"

namespace zelvorin::fusion {
namespace {

using namespace test;

// An engine in the middle of a frame whose two cameras agree everywhere. The crop has the work size.
struct Frame {
  explicit Frame(int width = 384, int height = 384) {
    EXPECT_EQ(createEngineImages(engine, width, height), Status::kOk);
    EXPECT_EQ(align::createMatchList(kHeap, engine.matchList, 400, width, height, 6), Status::kOk);
    engine.frameClass = kTextured;
    engine.parallaxLevel = 2;
    fillPlane(engine.auxWork->luma(), 9);
  }

  void addTracks(int count, float x, float y, int32_t flag, float displacement = 0) {
    align::MatchList& list = engine.matchList;
    for (; count > 0; --count, ++list.count) {
      list.matchFlags[list.count] = flag;
      list.refX[list.count] = x;
      list.matchX[list.count] = x - displacement;
      list.refY[list.count] = list.matchY[list.count] = y;
    }
  }

  Status runSeam() { return seamMaskStage(engine, {*engine.refWork, *engine.alignedWork, bounds()}, {20}, faceWeight); }
  ImageRect bounds() const { return engine.refWork->bounds(); }
  Mask seam() const { return engine.seamMask->luma(); }
  Mask diff() const { return engine.diffMask->luma(); }

  FusionEngine engine;
  float faceWeight = 1;
};

bool isAll(ConstMask mask, const ImageRect& rect, int value) {
  return countOf(mask.crop(rect), value) == rect.width() * rect.height();
}

TEST(BlendWeights, FollowTheShareOfAgreeingPixels) {
  struct Case {
    int disagreeingRows;
    float share, weight;
  };
  for (const Case& c : {Case{0, 0.8f, 0.8f}, Case{20, 0.6f, 0.7f}, Case{40, 0.4f, 128.0f / 255}}) {
    const TestImage detail = makeMask(100, 100, [&](int x, int y) {
      return y >= c.disagreeingRows ? 128 : x % 2 == 0 ? 109 : 146;
    });
    const TestImage agreement = flatMask(200, 200, 7);
    float weight = 1;
    float share = 0;
    ASSERT_EQ(computeBlendWeights(kHeap, *detail, *agreement, weight, share), Status::kOk);
    EXPECT_FLOAT_EQ(share, c.share);
    EXPECT_FLOAT_EQ(weight, c.weight);
    EXPECT_EQ(agreement->luma().at(100, 5), c.disagreeingRows > 0 ? 0 : 255);
    EXPECT_EQ(agreement->luma().at(100, 150), 255);
  }
}

// The share of agreement is taken over 21 x 21 pixels and then smoothed over 7 x 7, so it is full only from 13 pixels
// beyond the last disagreeing one.
TEST(BlendWeights, AgreementReachesThirteenPixelsPastADisagreement) {
  const TestImage detail = makeMask(100, 100, [](int x, int) { return x < 30 ? 0 : 128; });
  const TestImage agreement = flatMask(100, 100, 7);
  float weight = 1;
  float share = 0;
  ASSERT_EQ(computeBlendWeights(kHeap, *detail, *agreement, weight, share), Status::kOk);
  for (int y : {20, 50, 80}) {
    EXPECT_LT(agreement->luma().at(42, y), 255);
    EXPECT_TRUE(isAll(agreement->luma(), {43, y, 100, y + 1}, 255));
  }
}

TEST(GradientMask, ClearsWeakDifferencesWhereTheReferenceIsFlat) {
  const TestImage reference = makeMask(40, 20, [](int x, int) { return x < 20 ? 100 : 120; });
  const TestImage diff = makeMask(40, 20, [](int, int y) { return y < 10 ? 29 : 30; });
  ASSERT_EQ(gradientMaskStage(kHeap, *diff, *reference), Status::kOk);
  EXPECT_TRUE(maskIs(diff->luma(), [](int x, int y) { return y >= 10 ? 30 : x >= 18 && x < 22 ? 29 : 0; }));
}

// Texture is a gradient of 9 or more, or next to one.
TEST(GradientMask, KeepsWeakDifferencesNextToTexture) {
  // Many gradients of this texture lie at the limit.
  const TestImage reference = randomMask(41, 30, 5, {100, 112});
  const TestImage diff = randomMask(41, 30, 6, {10, 29, 30, 200});
  const TestImage gradients = reference.clone();
  align::gradientWeightMaps(*gradients, *gradients);
  // Whether the pixel or one of its four neighbours has a gradient of `least` or more.
  const auto nearGradient = [&](int x, int y, int least) {
    for (const auto& [u, v] : {std::pair{x, y}, {x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}) {
      if (gradients->luma().bounds().contains(u, v) && gradients->luma().at(u, v) >= least) return true;
    }
    return false;
  };
  const TestImage before = diff.clone();
  ASSERT_EQ(gradientMaskStage(kHeap, *diff, *reference), Status::kOk);
  int cleared = 0;
  EXPECT_TRUE(maskIs(diff->luma(), [&](int x, int y) {
    const bool nearTexture = nearGradient(x, y, 9);
    const int difference = before->luma().at(x, y);
    cleared += !nearTexture && difference < 30 && difference > 0;
    return !nearTexture && difference < 30 ? 0 : difference;
  }));
  EXPECT_GT(cleared, 20);
  int decidedByNine = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 41; ++x)
      decidedByNine += nearGradient(x, y, 9) && !nearGradient(x, y, 10) && before->luma().at(x, y) < 30;
  }
  EXPECT_GT(decidedByNine, 5);
}

// The width is no multiple of 4, and the ghost reaches the last row.
TEST(DiffMask, KeepsAGhostAndDropsSpecks) {
  for (int scale : {1, 2}) {
    for (bool strong : {false, true}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", strong " << strong);
      Frame frame(122, 90);
      fillPlane(frame.diff(), 77);
      const TestImage reference = flatMask(122 * scale, 90 * scale, 100);
      const TestImage aligned = makeMask(122 * scale, 90 * scale, [&](int x, int y) {
        return x >= 80 * scale && y >= 60 * scale ? 160 : x == 30 && y == 30 ? 140 : 102;
      });
      ASSERT_EQ(diffMaskStage(frame.engine, *reference, *aligned, {.strong = strong}), Status::kOk);
      EXPECT_TRUE(isAll(frame.diff(), {83, 63, 122, 90}, strong ? 255 : 60));
      EXPECT_TRUE(isAll(frame.diff(), {0, 0, 122, 57}, 0));
    }
  }
}

TEST(DiffMask, DependsOnTheFrameClassAndTheValidRectangle) {
  struct Case {
    FrameClass frameClass;
    int offset, flowVariation, validRight;
    int expected;
  };
  const Case cases[] = {{kTextured, 10, 0, 60, 255}, {kSingleSurface, 29, 0, 60, 0}, {kSingleSurface, 30, 0, 60, 255},
                        {kFlat, 30, 0, 60, 0},       {kFlat, 30, 1, 60, 255},        {kTextured, 30, 0, 20, 0}};
  for (const Case& c : cases) {
    Frame frame(60, 40);
    frame.engine.frameClass = c.frameClass;
    frame.engine.validRect.right = c.validRight;
    fillPlane(frame.engine.flowVarMap->luma(), static_cast<uint8_t>(c.flowVariation));
    ASSERT_EQ(diffMaskStage(frame.engine, *flatMask(60, 40, 100), *flatMask(60, 40, 100 + c.offset), {.strong = true}),
              Status::kOk);
    EXPECT_EQ(frame.diff().at(40, 20), c.expected) << "case " << &c - cases;
  }
}

// Scaled by the ratio of the widths, the valid rectangle is 80 rows high.
TEST(DiffMask, StaysInsideImagesOfAnotherAspect) {
  Frame frame(60, 40);
  ASSERT_EQ(diffMaskStage(frame.engine, *flatMask(120, 48, 100), *flatMask(120, 48, 160), {.strong = true}),
            Status::kOk);
  EXPECT_TRUE(isAll(frame.diff(), frame.bounds(), 255));
}

// This class joins no specks, so each opens a label of its own before the ghost is met.
TEST(DiffMask, KeepsAGhostBelowManySpecks) {
  Frame frame(600, 400);
  frame.engine.frameClass = kSingleSurface;
  const ImageRect ghost{100, 345, 130, 360};
  const TestImage aligned = makeMask(
      600, 400, [&](int x, int y) { return ghost.contains(x, y) || (y < 330 && x % 4 == 0 && y % 4 < 3) ? 255 : 0; });
  fillPlane(frame.engine.flowVarMap->luma(), 9);
  ASSERT_EQ(diffMaskStage(frame.engine, *flatMask(600, 400, 0), *aligned, {}), Status::kOk);
  EXPECT_EQ(countOf(frame.diff().crop(ghost), 0), 0);
  EXPECT_TRUE(isAll(frame.diff(), {0, 0, 600, 330}, 0));
}

// Tile (5, 5) lies in the middle one of 3 x 3 blocks. Its differences rise by 1 from pixel to pixel, so the first that
// is cleared shows the tile's threshold.
TEST(SeamTiles, TolerateWhatTheTracksVouchFor) {
  struct Tracks {
    int inliers = 0, strays = 0, rejected = 0;
  };
  struct Case {
    const char* name;
    Tracks tile, block, nearby;
    int tolerated;  // -1 for nothing
    bool seeded;
    float displacement = 0;
    int contrastPixels = 0;
    int parallaxLevel = 2;
    int threshold = 20;
    bool flat = false;       // the frame class, which lets a tile of its own detail take small differences in full
    float blockX = 230;      // where the block's tracks lie outside the tile
    bool faceAbove = false;  // a face whose grown columns just reach the tile's
    int flowVariation = 0;
  };
  const Case cases[] = {
      {"no tracks anywhere", {}, {}, {}, 2 * 16, true},
      {"no tracks, a depth edge", {}, {}, {}, 2 * 4, true, 0, 32},
      {"no tracks, three depth-edge pixels", {}, {}, {}, 2 * 30, true, 0, 3, 2, 125},
      {"no tracks, two depth-edge pixels", {}, {}, {}, 2 * 100, true, 0, 2, 2, 125},
      {"no tracks in a flat frame", {}, {}, {}, 2 * 16, true, 0, 0, 2, 20, true},
      {"tracks only nearby, a depth edge", {}, {}, {1}, 30, false, 0, 3, 2, 100},
      {"tracks only nearby", {}, {}, {1}, 20, false},
      {"a unanimous block", {}, {6}, {}, 70, false},
      {"a block with some strays", {}, {3, 1}, {}, 15, false},
      {"a unanimous block up to its edge", {}, {6}, {}, 70, false, 0, 0, 2, 20, false, 255},
      {"a large split block", {}, {3, 3}, {}, 2, false},
      {"a large split block, a high threshold", {}, {3, 3}, {}, 10, false, 0, 0, 2, 100},
      {"a small split block", {}, {1, 1}, {}, 10, false},
      {"a small split block, a high threshold", {}, {1, 1}, {}, 50, false, 0, 0, 2, 100},
      {"a small split block in line with a face", {}, {1, 1}, {}, 0, false, 0, 0, 2, 20, false, 230, true},
      {"one inlier", {1}, {}, {}, 2 * 40, true},
      {"one inlier, strays nearby", {1}, {}, {0, 3}, 2 * 25, true},
      {"one inlier among rejected tracks", {1}, {0, 0, 3}, {}, 20, false, 0, 0, 1},
      {"inliers and rejected tracks", {6}, {0, 0, 2}, {}, 2 * 55, true},
      {"five inliers and rejected tracks", {5}, {0, 0, 2}, {}, 2 * 54, true},
      {"the same, well tracked around", {6}, {0, 0, 2}, {20, 0, 4}, 2 * 66, true},
      {"well tracked", {5}, {}, {21}, 2 * 80, true},
      {"well tracked, half depth edge", {5}, {}, {21}, 2 * 80, true, 0, 512},
      {"well tracked, mostly depth edge", {5}, {}, {21}, 2 * 40, true, 0, 513},
      {"an inlier off the motion field", {1}, {}, {}, 10, false, 3},
      {"two strays", {3, 2}, {}, {}, 16, false},
      {"two strays, fairly even flow", {3, 2}, {}, {}, 16, false, 0, 0, 2, 20, false, 230, false, 10},
      {"two strays, uneven flow", {3, 2}, {}, {}, -1, false, 0, 0, 2, 20, false, 230, false, 11},
      {"three strays", {2, 3}, {}, {}, -1, false},
      {"as many inliers as a tile holds, then strays", {165, 3}, {}, {}, 2 * 39, true},
      {"five strays among the inliers that a tile holds", {160, 5}, {}, {}, -1, false},
  };
  const ImageRect tile{160, 160, 192, 192};
  for (const Case& c : cases) {
    Frame frame;
    frame.engine.parallaxLevel = c.parallaxLevel;
    if (c.flat) frame.engine.frameClass = kFlat;
    fillPlane(frame.engine.flowVarMap->luma(), static_cast<uint8_t>(c.flowVariation));
    if (c.faceAbove) frame.engine.frame.wider.faces = {{InclusiveRect{212, 300, 272, 340}}, 1, {1}};
    for (const auto& [tracks, x] : {std::pair{c.tile, 170.0f}, {c.block, c.blockX}, {c.nearby, 300.0f}}) {
      frame.addTracks(tracks.inliers, x, 170, align::kMatchAccepted, c.displacement);
      frame.addTracks(tracks.strays, x, 170, align::kMatchUndecided);
      frame.addTracks(tracks.rejected, x, 170, align::kMatchRejected);
    }
    const auto differenceAt = [](int x, int y) { return (32 * y + x) % 256; };
    copyPlane(makeMask(32, 32, differenceAt)->luma(), frame.diff().crop(tile));
    for (int i = 0; i < c.contrastPixels; ++i) frame.engine.contrastMask->luma().at(160 + i % 32, 160 + i / 32) = 255;

    ASSERT_EQ(markSeamTiles(frame.engine, frame.bounds(), {c.threshold}), Status::kOk);
    EXPECT_TRUE(maskIs(frame.seam().crop(tile), [&](int x, int y) {
      const int difference = differenceAt(x, y);
      const bool set = c.seeded && (difference == 0 || (c.flat && difference <= c.tolerated / 2));
      return difference > c.tolerated ? 0 : set ? 255 : 128;
    })) << c.name;
    EXPECT_TRUE(isAll(frame.seam(), {352, 0, 384, 384}, 30) && isAll(frame.seam(), {0, 352, 384, 384}, 30));
    if (c.displacement > 0) {
      EXPECT_EQ(frame.engine.matchList.matchFlags[0], align::kMatchUndecided);
    }
  }
}

// Tracks of frames above 1080 rows start between pixels. The motion field is read at the start's x rounded to the
// nearest pixel, halves away from zero, so in a field whose x motion equals x the field moves a track at x by round(x).
// A lone inlier is demoted, and its tile tolerates 16 levels instead of 80, when its own motion is more than 2 from
// that.
TEST(SeamTiles, ReadTheMotionFieldAtTheNearestPixel) {
  struct Case {
    float x, displacement;
    bool demoted;
  };
  for (const Case& c : {Case{170.4f, 172.2f, true}, Case{170.4f, 168.2f, false}, Case{170.5f, 168.8f, true},
                        Case{170.6f, 168.8f, true}, Case{170.6f, 172.8f, false}}) {
    SCOPED_TRACE(testing::Message() << "track at x " << c.x << ", displacement " << c.displacement);
    Frame frame;
    const Plane<float> motionX = frame.engine.matchList.gridDX.view();
    for (int y = 0; y < motionX.height; ++y) {
      for (int x = 0; x < motionX.width; ++x)
        motionX.at(x, y) = static_cast<float>(x << frame.engine.matchList.gridShift);
    }
    frame.addTracks(1, c.x, 170.25f, align::kMatchAccepted, c.displacement);
    const ImageRect tile{160, 160, 192, 192};
    const auto differenceAt = [](int x, int y) { return (32 * y + x) % 256; };
    copyPlane(makeMask(32, 32, differenceAt)->luma(), frame.diff().crop(tile));

    ASSERT_EQ(markSeamTiles(frame.engine, frame.bounds(), {20}), Status::kOk);
    EXPECT_EQ(frame.engine.matchList.matchFlags[0], c.demoted ? align::kMatchUndecided : align::kMatchAccepted);
    const int tolerated = c.demoted ? 16 : 2 * 40;
    EXPECT_TRUE(maskIs(frame.seam().crop(tile), [&](int x, int y) {
      return differenceAt(x, y) > tolerated ? 0 : differenceAt(x, y) == 0 && !c.demoted ? 255 : 128;
    }));
  }
}

TEST(SeamTiles, ReopenALoneDoubtfulTileAmongTrustedOnes) {
  for (const auto& [trusted, doubtfulNeighbour, reopened] :
       {std::tuple{3, false, false}, {4, false, true}, {4, true, false}}) {
    Frame frame;
    frame.addTracks(3, 170, 170, align::kMatchUndecided);
    for (int i = 0; i < trusted; ++i) frame.addTracks(1, 140 + 32 * (i % 3), 140 + 32 * (i / 3), align::kMatchAccepted);
    if (doubtfulNeighbour) frame.addTracks(3, 200, 200, align::kMatchUndecided);
    ASSERT_EQ(markSeamTiles(frame.engine, frame.bounds(), {20}), Status::kOk);
    EXPECT_TRUE(isAll(frame.seam(), {160, 160, 192, 192}, reopened ? 128 : 0)) << trusted << ", " << doubtfulNeighbour;
  }
}

TEST(SeamMask, FusesAllButWhatCannotBeTrusted) {
  for (int parallaxLevel : {2, -1}) {
    Frame frame(198, 162);
    frame.engine.parallaxLevel = parallaxLevel;
    fillPlane(frame.diff().crop({20, 20, 40, 40}), 100);
    fillPlane(frame.engine.auxWork->luma().crop({60, 20, 80, 40}), 0);
    fillPlane(frame.engine.flowVarMap->luma().crop({100, 20, 120, 40}), 17);
    fillPlane(frame.engine.auxWork->luma().crop({50, 80, 52, 83}), 0);  // too small to keep
    fillPlane(frame.diff().crop({170, 80, 172, 82}), 51);
    ASSERT_EQ(frame.runSeam(), Status::kOk);
    for (int left : {20, 60, 100}) EXPECT_TRUE(isAll(frame.seam(), {left, 20, left + 20, 40}, 0)) << left;
    EXPECT_TRUE(isAll(frame.seam(), {10, 50, 160, 150}, 255));
    EXPECT_TRUE(isAll(frame.seam(), {170, 80, 172, 82}, parallaxLevel == -1 ? 255 : 0));
    EXPECT_EQ(countOf(frame.seam(), 0) + countOf(frame.seam(), 255), 198 * 162);
  }
}

TEST(SeamMask, ToleratesSmallerDifferencesTheMoreDepthAFrameHas) {
  // 25 less two thirds of the spread, but at least 16; beyond 120 levels, 5.
  for (const auto& [spread, threshold] :
       {std::pair{0, 25}, {2, 23}, {3, 23}, {4, 22}, {13, 16}, {14, 16}, {120, 16}, {121, 5}, {255, 5}}) {
    EXPECT_EQ(seamThreshold(spread), threshold) << spread;
  }
}

// Only a clear pixel whose eight neighbours are all unclear is reopened to the cut: the middle of a 3 x 3 patch of
// too large differences is not, and the patch, too large to fill, stays clear.
TEST(SeamMask, LeavesAPatchOfLargeDifferencesClear) {
  Frame frame(198, 162);
  fillPlane(frame.diff().crop({60, 60, 63, 63}), 40);
  ASSERT_EQ(frame.runSeam(), Status::kOk);
  EXPECT_TRUE(isAll(frame.seam(), {60, 60, 63, 63}, 0));
  EXPECT_EQ(countOf(frame.seam().crop({30, 30, 100, 100}), 0), 9);
}

// The cut left a square set; around it lies smooth picture that the rough mask did not doubt.
TEST(SeamMask, RegainsTheSmoothPixelsWithinTenOfTheCut) {
  const struct {
    int rough, contrast, flowVariation, step;
    bool reachesTen;  // in city-block distance; eleven is never reached
  } cases[] = {{128, 0, 5, 0, true},    {121, 0, 0, 0, true}, {120, 0, 0, 0, false}, {128, 0, 6, 0, false},
               {128, 255, 0, 0, false}, {128, 0, 0, 2, true}, {128, 0, 0, 3, false}};
  const ImageRect cut{40, 30, 60, 50};
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    Frame frame(100, 80);
    fillPlane(frame.seam().crop(cut), 255);
    const TestImage rough = flatMask(100, 80, c.rough);
    fillPlane(frame.engine.contrastMask->luma(), static_cast<uint8_t>(c.contrast));
    fillPlane(frame.engine.flowVarMap->luma(), static_cast<uint8_t>(c.flowVariation));
    // The guide steps up between columns 64 and 65.
    copyPlane(makeMask(100, 80, [&](int x, int) { return x < 65 ? 100 : 100 + c.step; })->luma(),
              frame.engine.refWork->luma());
    ASSERT_EQ(regrowCut(frame.engine, rough->luma()), Status::kOk);
    const bool beforeTheStep = c.reachesTen || c.step == 3;
    EXPECT_EQ(frame.seam().at(64, 40), beforeTheStep ? 255 : 0);
    EXPECT_EQ(frame.seam().at(69, 40), c.reachesTen ? 255 : 0);
    EXPECT_EQ(frame.seam().at(70, 40), 0);
    EXPECT_EQ(frame.seam().at(50, 20), beforeTheStep ? 255 : 0);
    EXPECT_EQ(frame.seam().at(50, 19), 0);
    EXPECT_TRUE(isAll(frame.seam(), cut, 255));
  }

  Frame frame(100, 80);
  fillPlane(frame.seam().crop(cut), 255);
  const TestImage rough = makeMask(100, 80, [](int x, int) { return x < 50 ? 0 : 128; });
  ASSERT_EQ(regrowCut(frame.engine, rough->luma()), Status::kOk);
  EXPECT_TRUE(maskIs(frame.seam(), [&](int x, int y) {
    const int distance = std::max(cut.left - x, 0) + std::max(x - (cut.right - 1), 0) + std::max(cut.top - y, 0) +
                         std::max(y - (cut.bottom - 1), 0);
    return x >= 50 && distance <= 10 ? 255 : 0;
  }));
}

TEST(SeamMask, FillsHolesOfFewerThanEightPixels) {
  const TestImage seam = drawnMask({
      "##########",
      "#..######.",
      "#..#####..",
      "#..##.##..",
      "#..#####..",
      "##########",
  });
  seam->luma().at(8, 0) = 128;
  ASSERT_EQ(fillSmallHoles(kHeap, seam->luma()), Status::kOk);
  EXPECT_TRUE(maskIs(seam->luma(), [](int x, int y) { return x >= 1 && x < 3 && y >= 1 && y < 5 ? 0 : 255; }));
}

TEST(SeamMask, ClearsLargeDifferencesUnlessEnclosed) {
  const TestImage seam = flatMask(12, 8, 255);
  const TestImage diff = makeMask(12, 8, [](int x, int y) {
    return (x == 2 && y == 2) || (y == 5 && (x == 5 || x == 6)) ? 51 : y == 2 && (x == 8 || x == 9) ? 50 : 0;
  });
  clearLargeDifferences(seam->luma(), diff->luma());
  EXPECT_TRUE(maskIs(seam->luma(), [](int x, int y) { return y == 5 && (x == 5 || x == 6) ? 0 : 255; }));
}

// The stage hands the cut, which is tested on its own, a third of the work size.
TEST(SeamMask, CutsAtAThirdOfTheSize) {
  Frame frame(150, 78);
  const TestImage reference = randomMask(150, 78, 11, {90, 100, 110});
  const TestImage aligned = randomMask(150, 78, 12, {60, 100, 100, 140});
  copyPlane(reference->luma(), frame.engine.refWork->luma());
  copyPlane(aligned->luma(), frame.engine.alignedWork->luma());
  const TestImage rough = makeMask(150, 78, [](int x, int y) { return x < 20 ? 255 : x + y / 2 < 120 ? 128 : 0; });
  const TestImage expected = rough.clone();
  ASSERT_EQ(graphCutSeamMaskScaled(kHeap, reference->luma(), aligned->luma(), expected->luma(), expected->luma(), 3),
            Status::kOk);
  const TestImage cut = rough.clone();
  ASSERT_EQ(cutSeamMask(frame.engine, cut->luma()), Status::kOk);
  EXPECT_TRUE(planesMatch(cut->luma(), expected->luma()));
}

// Far more specks than a label table of fixed size would hold come before the hole.
TEST(SeamMask, KeepsAHoleBelowManySpecks) {
  Frame frame(600, 400);
  for (int y = 9; y < 320; y += 3) {
    for (int x = 9; x < 590; x += 3) frame.engine.auxWork->luma().at(x, y) = 0;
  }
  fillPlane(frame.engine.auxWork->luma().crop({100, 345, 130, 360}), 0);
  ASSERT_EQ(frame.runSeam(), Status::kOk);
  EXPECT_TRUE(isAll(frame.seam(), {100, 345, 130, 360}, 0));
}

// The face is fenced in by a hole. Once a stray track leaves it without seeds, the plain cut gives it up.
struct FaceFrame : Frame {
  explicit FaceFrame(const ImageRect& face = kFace) : Frame(198, 198) {
    WaveTexture().render(engine.refWork->luma());
    copyPlane(engine.refWork->luma(), engine.alignedWork->luma());
    fillPlane(engine.auxWork->luma().crop({45, 45, 147, 147}), 0);
    fillPlane(engine.auxWork->luma().crop(face), 9);
    engine.frame.wider.faces = {{toInclusive(face)}, 1, {1}};
    engine.faceThread.start([this, face] { fillPlane(engine.faceRegionMask->luma().crop(face), 255); });
  }
  static constexpr ImageRect kFace{57, 57, 135, 135};
};

TEST(SeamMask, FavoursAFaceUnlessItsTracksObject) {
  struct Case {
    const char* name;
    int32_t flag;
    float displacement;
    bool sameTexture;
    float weight;
    int atTrack, elsewhere;
  };
  const Case cases[] = {{"still", align::kMatchAccepted, 0, true, 1, 255, 255},
                        {"moved", align::kMatchAccepted, 5, true, 0.5f, 0, 255},
                        {"no inliers", align::kMatchRejected, 0, true, 1, 0, 0},
                        {"other texture", align::kMatchAccepted, 0, false, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceFrame frame;
    frame.addTracks(1, 90, 85, align::kMatchUndecided);
    frame.addTracks(1, 80, 80, c.flag, c.displacement);
    if (!c.sameTexture) fillPlane(frame.engine.alignedWork->luma(), 128);
    ASSERT_EQ(frame.runSeam(), Status::kOk);
    EXPECT_EQ(frame.faceWeight, c.weight);
    for (ConstMask mask : {frame.seam(), frame.engine.faceRegionMask->luma()}) {
      EXPECT_EQ(mask.at(80, 80), c.atTrack);
      EXPECT_EQ(mask.at(120, 120), c.elsewhere);
    }
  }
}

// What moves a track, and how far around it the face's gain is doubted, go by the face's width: from 68 pixels on a
// track moves by more than a seventeenth of it, from 55 on the doubt reaches a fifth of it.
TEST(SeamMask, JudgesTheTracksOnAFaceByItsWidth) {
  const struct {
    int width;
    float displacement;
    int reach;  // 0 when the track did not move
  } cases[] = {{77, 4, 0},     {77, 4.1f, 15},  {80, 4.5f, 16},  {85, 4.5f, 0},
               {68, 3.75f, 0}, {67, 3.55f, 13}, {54, 3.55f, 10}, {55, 3.55f, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " wide, moved by " << c.displacement);
    FaceFrame frame({57, 57, 58 + c.width, 58 + c.width});
    frame.addTracks(1, 90, 85, align::kMatchUndecided);
    frame.addTracks(1, 80, 80, align::kMatchAccepted, c.displacement);
    ASSERT_EQ(frame.runSeam(), Status::kOk);
    EXPECT_EQ(frame.faceWeight, c.reach == 0 ? 1 : 0.5f);
    EXPECT_EQ(frame.seam().at(80, 80), c.reach == 0 ? 255 : 0);
    // The seam may grow back into the doubted pixels, the face region not.
    if (c.reach > 0) {
      EXPECT_EQ(frame.engine.faceRegionMask->luma().at(80 + c.reach, 80), 0);
      EXPECT_EQ(frame.engine.faceRegionMask->luma().at(81 + c.reach, 80), 255);
    }
  }
}

// A face with at most 4 inliers among its tracks, and fewer than a tenth, is not trusted at all.
TEST(SeamMask, GivesUpAFaceWithTooFewInliers) {
  for (const auto& [inliers, tracks, trusted] : {std::tuple{4, 42, false}, {4, 40, true}, {5, 60, true}}) {
    FaceFrame frame;
    // Two undecided tracks keep the tile from seeding the plain cut, which then gives the face up.
    frame.addTracks(inliers, 80, 80, align::kMatchAccepted);
    frame.addTracks(2, 80, 80, align::kMatchUndecided);
    frame.addTracks(tracks - inliers - 2, 80, 80, align::kMatchRejected);
    ASSERT_EQ(frame.runSeam(), Status::kOk);
    EXPECT_EQ(frame.engine.faceRegionMask->luma().at(120, 120), trusted ? 255 : 0) << inliers << " of " << tracks;
    EXPECT_EQ(frame.seam().at(120, 120), trusted ? 255 : 0) << inliers << " of " << tracks;
  }
}

TEST(SeamMask, SurvivesWildFacesTracksAndAspects) {
  FaceFrame frame;
  frame.engine.frame.wider.faces = {{InclusiveRect{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX},
                                     InclusiveRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
                                    2,
                                    {1, 3}};
  for (float position : {-1e30f, 1e30f, NAN, 100.0f}) {
    frame.addTracks(1, position, position, align::kMatchAccepted, 9);
    frame.addTracks(1, position, position, align::kMatchUndecided);
  }
  const TestImage tall = flatMask(150, 600, 90);
  EXPECT_EQ(seamMaskStage(frame.engine, {*tall, *tall, tall->bounds()}, {20}, frame.faceWeight), Status::kOk);
  EXPECT_EQ(countOf(frame.seam(), 0) + countOf(frame.seam(), 255), 198 * 198);
}

TEST(MaskStages, NeedNoThreadsAndReportRunningOutOfMemory) {
  const ThreadStartFault noThreads;
  Frame frame(72, 54);
  const TestImage larger = randomImage(100, 76, 1);
  const TestImage flat = flatMask(100, 76, 99);
  failEachAllocation([&](const AllocationFault& fault) {
    const Status status = diffMaskStage(frame.engine, *larger, *flat, {});
    EXPECT_EQ(status, fault.struck() ? Status::kOutOfMemory : Status::kOk);
  });
  // Only the regrowth, with its two blocks, is optional.
  int ignoredFaults = 0;
  fillPlane(frame.diff(), 0);
  failEachAllocation([&](const AllocationFault& fault) {
    frame.engine.frame.wider.faces = {{InclusiveRect{10, 10, 60, 50}}, 1, {1}};
    fillPlane(frame.engine.faceRegionMask->luma(), 255);
    const Status status = frame.runSeam();
    ignoredFaults += fault.struck() && status != Status::kOutOfMemory;
  });
  EXPECT_EQ(ignoredFaults, 2);
}

}  // namespace
}  // namespace zelvorin::fusion

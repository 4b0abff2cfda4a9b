/*
 * Checks the face cascades, which test a window either with rectangle sums or with box means at
 * points, against direct pixel sums. The fixture loads the built-in tables once per test. bind
 * attaches the cascades to a 16-bit integral image of a chosen row length, and show then draws a
 * window in one of four orientations and rebuilds the sums, so show has to follow bind. Stage
 * sums, scores and window tests are compared across orientations, row lengths and mirrored poses,
 * and corrupt tables must fail to load.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "face/cascade/rect_evaluation.h"
#include "face/image/integral.h"
#include "tests/face/face_fixtures.h"

namespace zelvorin::face {
namespace {

// Scales run from the largest window down, so the last index is factor 1.0 with the 20-pixel
// window.
constexpr int kUnscaled = kScaleCount - 1;

// Where an upright pixel of a square lies in each orientation.
FacePoint turned(FacePoint at, int side, int orientation) {
  // Orientations count from 1. With side 20, the point (2, 5) goes to (5, 17) in orientation 2,
  // (14, 2) in 3 and (17, 14) in 4.
  const int last = side - 1;
  const FacePoint places[] = {at, {at.y, last - at.x}, {last - at.y, at.x}, {last - at.x, last - at.y}};
  return places[orientation - 1];
}

// The built-in cascades, bound to the images of one window.
class CascadeTest : public testing::Test {
 protected:
  // Leaves room for the largest window in the 50 x 50 views: 3 + 41 = 44.
  static constexpr FacePoint kOrigin{3, 2};

  CascadeTest() {
    EXPECT_TRUE(loadCascades(kHeap, builtInTables(), cascades_));
    // The views share one arena block, with 52 * 50 bytes per level, and are freed with the arena.
    auto* block = static_cast<uint8_t*>(faceArenaAlloc(kViewCount * 52 * 50, *arena_));
    for (int level = 0; level < kViewCount; ++level) {
      views_[level] = createFaceImageHeader({50, 50}, FaceDepth::kU8, 1, block + level * 52 * 50, *arena_);
    }
    // show replaces just the window, so the random pixels around it remain and a read outside the
    // window can change a result.
    fillRandom(views_[0]->view(), 1);
    // Comes after the views exist, because bind hands them to the point cascades.
    bind(512);
  }

  // The integral images have 51 rows, one more than the 50 of the views.
  const FaceImage* image(int width, FaceDepth depth) { return createFaceImage({width, 51}, depth, 1, *arena_); }

  void bind(int rowLength16) {
    // A new image is taken from the arena on every call and has no sums until show fills it.
    // Earlier ones stay allocated until the arena goes.
    sums16_ = image(rowLength16, FaceDepth::kS16);
    for (int pose = 0; pose < kPoseCount; ++pose) {
      // Preparing again after a change of row length matters because the cascades must address the
      // new image.
      prepareRectCascade(*cascades_.rect[pose], {*sums_, *squares_, *sums16_});
      setRectCascadeScale(*cascades_.rect[pose], 1.0);
      preparePointCascade(*cascades_.point[pose], {*sums_, *squares_, *sums16_}, views_);
      setCascadeScaleU16(*cascades_.point[pose], 1.0);
    }
  }

  void show(Plane<const uint8_t> upright, int orientation = kUpright, bool mirrored = false) {
    for (int y = 0; y < upright.height; ++y) {
      for (int x = 0; x < upright.width; ++x) {
        // The mirror is applied to the upright picture before the turn. The picture has to be
        // square, as its width serves as the side.
        const FacePoint at = turned({mirrored ? upright.width - 1 - x : x, y}, upright.width, orientation);
        views_[0]->view().at(kOrigin.x + at.x, kOrigin.y + at.y) = upright.at(x, y);
      }
    }
    integralWithSquares(*views_[0], *sums_, squares_);
    buildIntegralU16Squares(views_[0]->view(), sums16_->view<uint16_t>(), {});
    // The higher views are box means derived from the 16-bit sums, so those sums must be rebuilt
    // first.
    for (int level = 1; level < kViewCount; ++level) boxMeanFromIntegral16(*views_[level], *sums16_, {50, 50}, level);
  }

  // Its sums stay within 16 bits.
  static sim::Picture noise(uint32_t seed) {
    sim::Picture picture(kWindowSide, kWindowSide, 1);
    fillRandom(picture.view(), seed);
    return picture;
  }

  static sim::Picture face(int side, double degrees = 0) {
    // Drawing at four times the size and shrinking gives the small face smooth edges.
    const sim::Picture large = drawScene(4 * side, 4 * side, {{2 * side, 2 * side, 4 * side, degrees}});
    return sim::toGray(sim::resized(large, side, side));
  }

  int32_t rectStageSum(int pose, const RectStage& stage, int orientation) {
    constexpr std::array kEvaluators = {evalRectStageO1, evalRectStageO2, evalRectStageO3, evalRectStageO4};
    RectCascade& cascade = *cascades_.rect[pose];
    // The offset codes hold several entries per feature, so a stage starts at its firstCode here,
    // unlike in the packed runs, which are indexed by feature.
    return kEvaluators[orientation - 1](stage, offsetCodeRun(cascade, orientation, kUnscaled) + stage.firstCode,
                                        rectWindowInv(cascade, kOrigin, kUnscaled),
                                        &sums_->view<uint32_t>().at(kOrigin.x, kOrigin.y));
  }

  Candidate pointCandidate() const {
    Candidate candidate{positionOf(kOrigin, positionRowOf(*cascades_.point[0]))};
    // The call writes inv into the candidate through a span of one, using the sums that show built
    // last.
    pointCandidateInvStdDev(*cascades_.point[0], kUnscaled, {&candidate, 1});
    return candidate;
  }

  // Declared first because the initializers below allocate from it, and members are destroyed in
  // reverse order, so the cascades go before the arena.
  OwnedArena arena_ = makeArena();
  ViewSet views_{};
  const FaceImage* sums_ = image(51, FaceDepth::kS32);
  const FaceImage* squares_ = image(512, FaceDepth::kS32);
  const FaceImage* sums16_ = nullptr;
  CascadeSet cascades_;
};

int sumOf(Plane<const uint8_t> pixels, RectCode r) {
  int sum = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    sum = std::accumulate(pixels.row(y) + r.x, pixels.row(y) + r.x + r.width, sum);
  return sum;
}

int directValue(Plane<const uint8_t> pixels, int type, const RectFeature& feature) {
  constexpr int kWeightOfB[] = {2, 2, 3, 3, 2, 1, 1, 3, 3, 4, 4};
  // The weight balances the areas, so flat gray gives 0. A type 1 feature of 4 x 9 with a 2 x 9
  // half gives 2 * 18 - 36 = 0 per gray level.
  return kWeightOfB[type - 1] * (sumOf(pixels, feature.b) + sumOf(pixels, feature.c)) - sumOf(pixels, feature.a);
}

int directVote(int value, int32_t inv, FeatureParams params, const uint8_t* lut) {
  // Adding 0x100000, half of one bin, rounds to the nearest of the 48 bins: a product of 3200000
  // is 1.53 bins and lands in bin 2. Values beyond the table use its first or last entry.
  const auto scaled = static_cast<int32_t>(((int64_t{value} * inv + params.bias) >> 14) * params.scale + 0x100000);
  return loadUnaligned<int16_t>(lut + 2 * std::clamp(scaled >> 21, 0, 47));
}

template <typename Visit>
void forEachFeature(const RectCascade& cascade, const RectStage& stage, Visit visit) {
  // Features lie in the arrays grouped by type, in the order the votes are read, so one running
  // index covers the stage.
  int index = stage.firstFeature;
  for (int type = 1; type <= kRectTypeCount; ++type) {
    for (int i = 0; i < stage.count(type); ++i, ++index) visit(type, cascade.features[index], cascade.params[index]);
  }
}

TEST_F(CascadeTest, TablesHaveTheirShapes) {
  const ModelTables tables = builtInTables();
  const size_t rectBytes[] = {112532, 89804, 24716, 158048, 51200}, pointBytes[] = {141828, 91660, 6900, 107516, 7884};
  const int rectStages[] = {16, 14, 14, 20, 20}, pointStages[] = {17, 12, 12, 15, 15};
  const int codesPerRun[] = {3317, 2695, 2695, 4959, 4959};
  for (int pose = 0; pose < kPoseCount; ++pose) {
    EXPECT_EQ(tables.rect[pose].size(), rectBytes[pose]);
    EXPECT_EQ(tables.point[pose].size(), pointBytes[pose]);
    EXPECT_EQ(cascades_.rect[pose]->stageCount, rectStages[pose]);
    EXPECT_EQ(cascades_.point[pose]->stageCount, pointStages[pose]);
    EXPECT_EQ(cascades_.rect[pose]->codesPerRun, codesPerRun[pose]);
  }
  const Buffer<uint32_t>& areas = cascades_.rect[0]->areas;
  // These are the squares of 37, 31, 26, 22 and 18: a side of 18 times each window scale, rounded,
  // with the largest window first.
  EXPECT_EQ(std::vector(areas.begin(), areas.end()), (std::vector<uint32_t>{1369, 961, 676, 484, 324}));
}

// Every table has features of all eleven types.
TEST_F(CascadeTest, RectStagesEqualDirectPixelSumsInEveryOrientation) {
  const std::array evaluators256 = {evalRectStageU16W256O1, evalRectStageU16W256O2, evalRectStageU16W256O3,
                                    evalRectStageU16W256O4};
  const std::array evaluators512 = {evalRectStageU16W512O1, evalRectStageU16W512O2, evalRectStageU16W512O3,
                                    evalRectStageU16W512O4};
  const sim::Picture window = noise(2);
  for (const int rowLength : {256, 512}) {
    // Must precede show, since the new 16-bit image starts without sums.
    bind(rowLength);
    for (int orientation = 1; orientation <= kOrientationCount; ++orientation) {
      show(window.view(), orientation);
      for (int pose = 0; pose < kPoseCount; ++pose) {
        RectCascade& cascade = *cascades_.rect[pose];
        const int32_t inv = rectWindowInv(cascade, kOrigin, kUnscaled);
        for (const RectStage& stage : cascade.stages) {
          int expected = 0;
          // A stage has two runs of tables: types 1 and 5 read from ownLuts and the other types
          // from sharedLuts.
          const uint8_t* luts[] = {stage.sharedLuts, stage.ownLuts};
          forEachFeature(cascade, stage, [&](int type, const RectFeature& feature, FeatureParams params) {
            // The reference makes the exchange below advance just the run that was read, by 96
            // bytes or 48 entries of two bytes.
            const uint8_t*& lut = luts[type == 1 || type == 5];
            expected +=
                directVote(directValue(window.view(), type, feature), inv, params, std::exchange(lut, lut + 96));
          });
          ASSERT_EQ(rectStageSum(pose, stage, orientation), expected) << pose << " in " << orientation;
          const auto evaluate = (rowLength == 256 ? evaluators256 : evaluators512)[orientation - 1];
          // The packed codes have one entry per feature, hence firstFeature as the start.
          ASSERT_EQ(evaluate(stage, packedCodeRun(cascade, orientation) + stage.firstFeature, inv,
                             &sums16_->view<uint16_t>().at(kOrigin.x, kOrigin.y)),
                    expected);
        }
      }
    }
  }
}

TEST(RectPlacement, ScalesAroundTheSplitLine) {
  const RectFeature halves{{16, 8, 4, 9}, {16, 8, 2, 9}, {}};
  const auto codes = [&](int scaleIndex, int orientation) {
    const FeatureOffsets at = placeRectFeature(1, halves, windowScale(scaleIndex, 5), orientation).offsets(1, 100);
    return std::array{at.first, at.stepX, at.stepY};
  };
  // With a row step of 100, 816 is row 8, column 16, and the half is 2 columns by 9 rows. The
  // quarter turns in orientations 2 and 3 swap this to 9 columns by 2 rows.
  EXPECT_EQ(codes(4, 1), (std::array{816, 2, 900}));
  EXPECT_EQ(codes(4, 2), (std::array{417, 9, 200}));
  EXPECT_EQ(codes(4, 3), (std::array{1603, 9, 200}));
  EXPECT_EQ(codes(4, 4), (std::array{1204, 2, 900}));
  // At factor 2123 / 1024 the corner (16, 8) rounds to (33, 17), and the half of 2 x 9 to 4 x 19.
  EXPECT_EQ(codes(0, 1), (std::array{1733, 4, 1900}));
  // Factors grow by 1.2 in units of 1 / 1024 and are cut off, while the sides are rounded: 20 *
  // 1.2 * 1.2 = 28.8 gives 29.
  const WindowScale expected[] = {{2123, 41}, {1769, 35}, {1474, 29}, {1228, 24}, {1024, 20}};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(windowScale(k, 5).factorQ10, expected[k].factorQ10);
    EXPECT_EQ(windowScale(k, 5).side, expected[k].side);
  }
}

// Over flat gray every feature is 0 if its parts have stayed equal. Entries further than one element from the window
// are poisoned, so a stray read shows too.
TEST_F(CascadeTest, ScaledFeaturesStayBalancedAndNearTheirWindow) {
  constexpr std::array kEvaluators = {evalRectStageO1, evalRectStageO2, evalRectStageO3, evalRectStageO4};
  for (int k = 0; k < kScaleCount; ++k) {
    // The window starts at (4, 4), so its integral corners run up to 4 + side. The half-open
    // bounds add one element on either side.
    const ImageRect allowed{3, 3, 4 + windowScale(k, kScaleCount).side + 2, 4 + windowScale(k, kScaleCount).side + 2};
    for (int y = 0; y < 51; ++y) {
      for (int x = 0; x < 51; ++x)
        sums_->view<int32_t>().at(x, y) = allowed.contains(x, y) ? 100 * x * y : x * x * y * y;
    }
    const uint32_t* origin = &sums_->view<uint32_t>().at(4, 4);
    for (const Owned<RectCascade>& cascade : cascades_.rect) {
      for (int orientation = 1; orientation <= kOrientationCount; ++orientation) {
        for (const RectStage& stage : cascade->stages) {
          const int32_t* codes = offsetCodeRun(*cascade, orientation, k) + stage.firstCode;
          const auto evaluate = kEvaluators[orientation - 1];
          // With inv 0 the feature values drop out of the votes, so equal sums at inv 100000 show
          // that no value was large enough to move a vote to another bin.
          ASSERT_EQ(evaluate(stage, codes, 100000, origin), evaluate(stage, codes, 0, origin))
              << k << " in " << orientation;
        }
      }
    }
  }
}

TEST_F(CascadeTest, WindowTestsAgreeOnAFaceInEveryOrientation) {
  RectCascade& cascade = *cascades_.rect[kFrontal];
  show(face(20).view());
  // The score from the 32-bit sums is the reference for both 16-bit forms.
  int32_t upright = 0;
  ASSERT_EQ(testRectWindow(cascade, kOrigin, kUpright, kUnscaled, upright), kWindowPassed);
  for (int orientation = 1; orientation <= kOrientationCount; ++orientation) {
    for (const int rowLength : {256, 512}) {
      bind(rowLength);
      show(face(20).view(), orientation);
      // A position is the column plus the row times the row length: 3 + 2 * 256 = 515.
      Candidate candidate{kOrigin.x + kOrigin.y * rowLength};
      (rowLength == 256 ? candidateInvStdDev : candidateInvStdDevSameStride)(cascade, {&candidate, 1});
      const auto test = rowLength == 256 ? testRectWindowU16W256 : testRectWindowU16W512;
      int32_t score = 0;
      EXPECT_EQ(test(cascade, candidate, kUnscaled, orientation, score, 0), kWindowPassed);
      EXPECT_EQ(score, upright);
    }
    show(face(41).view(), orientation);
    // 2.0736 is 1.2 to the fourth power, the scale of index 0 with its 41-pixel window. The next
    // bind sets the scale back to 1.0.
    setRectCascadeScale(cascade, 2.0736);
    int32_t score = 0;
    EXPECT_EQ(testRectWindow(cascade, kOrigin, orientation, 0, score), kWindowPassed);
  }
}

TEST_F(CascadeTest, AStageMustExceedItsThresholdAndOnlyFlatWindowsClearTheScore) {
  RectCascade& cascade = *cascades_.rect[kFrontal];
  show(noise(3).view());
  // Each stage is left exceeding its threshold by 5 * 1024, which the score reports as 5.
  for (RectStage& stage : cascade.stages) stage.threshold = rectStageSum(kFrontal, stage, kUpright) - 5 * 1024;
  int32_t score = 0;
  EXPECT_EQ(testRectWindow(cascade, kOrigin, kUpright, kUnscaled, score), kWindowPassed);
  EXPECT_EQ(score, 5);
  // Now the sum of stage 3 equals its threshold, which is not enough to pass. The result is the
  // stage index negated, and the score keeps its earlier value.
  cascade.stages[3].threshold += 5 * 1024;
  EXPECT_EQ(testRectWindow(cascade, kOrigin, kUpright, kUnscaled, score), -3);
  EXPECT_EQ(score, 5);
  // A flat window has no variance, which gives result 0 and resets the score, unlike a failed
  // stage.
  show(sim::Picture(20, 20, 1, 255).view());
  EXPECT_EQ(testRectWindow(cascade, kOrigin, kUpright, kUnscaled, score), 0);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(pointCandidate().inv, 0);  // although the window's sum exceeds 16 bits
}

TEST_F(CascadeTest, ChildrenSeeInAMirrorWhatTheirParentsSee) {
  const sim::Picture window = face(20, 20);
  for (const int parent : {kLookingRight, kRolledCounterClockwise}) {
    std::vector<int32_t> rectSums[2];
    int32_t pointScores[2] = {};
    for (const int mirrored : {0, 1}) {
      // The parent sees the face as drawn and its child, at the next pose index, sees the mirror
      // image.
      show(window.view(), kUpright, mirrored != 0);
      for (const RectStage& stage : cascades_.rect[parent + mirrored]->stages) {
        rectSums[mirrored].push_back(rectStageSum(parent + mirrored, stage, kUpright));
      }
      PointCascade& points = *cascades_.point[parent + mirrored];
      // Lowered thresholds let every stage pass, so both scores cover the full cascade and can be
      // compared.
      for (PointStage& stage : points.stages) stage.threshold -= 10'000'000;
      EXPECT_EQ(evalPointCascade(points, pointCandidate(), kUpright, pointScores[mirrored], 0), kWindowPassed);
    }
    EXPECT_EQ(pointScores[0], pointScores[1]);
    // The bins of a feature that changes sign are rounded anew, so a value on a border can land one bin off.
    for (size_t i = 0; i < rectSums[0].size(); ++i) EXPECT_NEAR(rectSums[0][i], rectSums[1][i], 3000) << i;
  }
}

TEST_F(CascadeTest, PointStagesEqualDirectBoxMeansInEveryOrientation) {
  const sim::Picture window = noise(4);
  PointCascade& cascade = *cascades_.point[kFrontal];
  show(window.view());
  // The same candidate serves the four orientations below, because turning a window changes
  // neither its sum nor its sum of squares.
  const Candidate candidate = pointCandidate();
  EXPECT_EQ(candidate.inv, rectWindowInv(*cascades_.rect[0], kOrigin, kUnscaled));

  // With thresholds just below the direct sums, any difference fails a stage or changes the score.
  for (PointStage& stage : cascade.stages) {
    const uint8_t* code = stage.pointCodes;
    // Starting at -100 * 1024 and adding the votes puts the threshold that far below the stage's
    // sum, so the score must come out as 100.
    stage.threshold = -100 * 1024;
    for (int pairs = 1, feature = 0; pairs <= kPointTypeCount; ++pairs) {
      for (int i = 0; i < stage.counts[pairs - 1]; ++i, ++feature) {
        int value = 0;
        for (int point = 0; point < 2 * pairs; ++point, code += 2) {
          const auto [x, y, level] = FeaturePoint::decode(loadUnaligned<uint16_t>(code));
          // The level is the power of two of the box side: level 3 averages 8 x 8 pixels.
          const auto side = static_cast<uint8_t>(1 << level);
          // Integer division drops the fraction, so the mean is a whole gray level like the
          // samples of the box mean views.
          const int mean =
              sumOf(window.view(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), side, side}) / (side * side);
          // The first half of a feature's points is added and the second half subtracted.
          value += point < pairs ? mean : -mean;
        }
        stage.threshold += directVote(value, candidate.inv, loadUnaligned<FeatureParams>(stage.params + 8 * feature),
                                      stage.luts + 96 * feature);
      }
    }
  }
  for (int orientation = 1; orientation <= kOrientationCount; ++orientation) {
    int32_t score = 0;
    bind(512);
    show(window.view(), orientation);
    EXPECT_EQ(evalPointCascade(cascade, candidate, orientation, score, 2), kWindowPassed);
    EXPECT_EQ(score, 100);

    bind(256);
    show(window.view(), orientation);
    // Here the 16-bit image stands in for the 32-bit sums too. The scale is set again after this
    // binding, before any candidate is evaluated.
    bindPointCascadeImages(cascade, {*sums16_, *squares_, *sums16_}, views_, views_);
    setCascadeScaleU16(cascade, 1.0);
    Candidate pair{kOrigin.x + kOrigin.y * 256};
    pointCandidateInvStdDevW256(cascade, kUnscaled, {&pair, 1});
    EXPECT_EQ(evalPairCascade(cascade, pair, orientation, score, 2), kWindowPassed);
    // 1500 / 17 is cut to 88. The frontal point cascade has 17 stages, and the call starts with 2.
    EXPECT_EQ(score, 100 * 15 / 17);
    EXPECT_EQ(pairWindowNorm(cascade, kOrigin, orientation, score), kWindowPassed);
    EXPECT_EQ(score, 100);
  }
}

using Bytes = std::vector<uint8_t>;

template <typename Value>
Bytes with(ModelTable table, size_t offset, Value value) {
  // The change is made in a copy, so the built-in table stays intact for the next case.
  Bytes bytes(table.begin(), table.end());
  storeUnaligned(&bytes[offset], value);
  return bytes;
}

bool rectLoads(ModelTable table, const RectCascade* parent = nullptr) {
  // The owner frees a cascade that did load as soon as the result is known.
  return Owned<RectCascade>(loadRectCascade(kHeap, parent, table, kScaleCount)) != nullptr;
}
bool pointLoads(ModelTable table, const PointCascade* parent = nullptr) {
  return Owned<PointCascade>(loadPointCascade(kHeap, parent, table, kScaleCount)) != nullptr;
}

TEST_F(CascadeTest, TruncatedAndCorruptTablesAreRejected) {
  // 112531 is one byte less than the size of the first rectangle table.
  for (const size_t length : {0, 15, 16, 70, 5000, 112531}) {
    EXPECT_FALSE(rectLoads(Bytes(rectModel0.begin(), rectModel0.begin() + length))) << length;
    EXPECT_FALSE(pointLoads(Bytes(pointModel0.begin(), pointModel0.begin() + length))) << length;
  }
  // The stage count, the window, a stage's total and one of its counts.
  for (const auto& [offset, value] :
       {std::pair{4, INT32_MAX}, {4, 15}, {8, 24}, {12, 0}, {16, 4}, {16, INT32_MIN}, {24, -1}, {24, INT32_MAX}}) {
    EXPECT_FALSE(rectLoads(with(rectModel0, offset, value))) << offset;
    EXPECT_FALSE(pointLoads(with(pointModel0, offset, value))) << offset;
  }
  // The rectangle would end at 19 + 6 = 25, outside the 20-pixel window.
  EXPECT_FALSE(rectLoads(with(rectModel0, 68, RectCode{19, 19, 6, 6})));
  // A box of side 8 at column 13 ends at 21, one past the window, and the case below uses level 4,
  // above the levels allowed.
  EXPECT_FALSE(pointLoads(with(pointModel0, 40, FeaturePoint{13, 0, 3}.code())));
  EXPECT_FALSE(pointLoads(with(pointModel0, 40, FeaturePoint{0, 0, 4}.code())));
  // A child is refused with a parent of another shape: pose 4 has 20 rectangle stages and pose 1
  // has 14.
  EXPECT_FALSE(rectLoads(rectModel4, cascades_.rect[1].get()));
  EXPECT_FALSE(pointLoads(pointModel4, cascades_.point[1].get()));
  EXPECT_TRUE(rectLoads(with(rectModel0.first(16), 4, -3)));  // no stages

  EXPECT_TRUE(isWellFormed(kTransposedPair, {{0, 0, 2, 3}, {2, 3, 3, 2}, {}}));
  EXPECT_FALSE(isWellFormed(kTransposedPair, {{0, 0, 3, 3}, {3, 3, 3, 3}, {}}));
  // An equal pair needs equal sides, and 3 x 3 against 4 x 3 differs. The last pair matches in
  // size, but the first rectangle starts at 9 where the second ends at 8.
  EXPECT_FALSE(isWellFormed(kEqualPair, {{0, 0, 3, 3}, {0, 3, 4, 3}, {}}));
  EXPECT_FALSE(isWellFormed(kEqualPair, {{9, 9, 8, 8}, {0, 0, 8, 8}, {}}));
}

}  // namespace
}  // namespace zelvorin::face

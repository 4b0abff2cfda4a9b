/*
 * Runs processStereoRectify end to end on simulated camera pairs and compares the disparity it
 * finds with the geometry that made the pictures. A CameraPair supplies both the cameras that take
 * a Shot and the calibration that a context is made from; the drift tests take the two from
 * different pairs. The Shot is processed into the context, and score() or direct reads of the
 * context then judge the result. A context keeps state between passes, so a test that needs a
 * fresh start makes its own.
 */
#include "calib/rectify/process.h"

#include <gtest/gtest.h>

#include "tests/calib/rectify/camera_pair.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::calib {
namespace {

// Depths share the unit of the camera positions, since disparity is focal length times baseline
// over depth. With a baseline of 12 and a focal length of, say, 1000 pixels, the wall lies at
// 12000 / 2500 = 4.8 pixels and the subject at 12000 / 400 = 30.
constexpr double kWallDepth = 2500;
constexpr double kSubjectDepth = 400;
// The ellipse is measured where a ray crosses depth 1, so score() can test a ray against it
// without knowing which surface the ray hits.
constexpr sim::Ellipse kSubject{0.03, 0.02, 0.15, 0.13};

// A subject in front of a wall, and the pair's pictures of it.
struct Shot {
  explicit Shot(const CameraPair& pair) {
    const double focal = pair.narrower.focal / 2;
    const sim::Scene scene{{sim::shapeSurface(1, focal, 0.8), kWallDepth},
                           {sim::shapeSurface(2, focal, 0.8), kSubjectDepth, kSubject}};
    narrower = sim::capture(scene, pair.narrower);
    wider = sim::capture(scene, pair.wider);
  }

  // The pictures are passed by pointer and stay owned by the Shot. An empty context turns into a
  // null pointer here, which the test for bad input relies on.
  RectifyStatus process(const OwnedRectifyContext& context, uint32_t flags = 0) const {
    return processStereoRectify(context.get(), &narrower.image(), &wider.image(), flags);
  }

  sim::Frame narrower;
  sim::Frame wider;
};

struct DisparityScore {
  double offset;      // of the wall: a fitted rectification knows disparity only up to a constant
  double rightShare;  // of the pixels, within 1.5 of the truth plus that offset
};

// Judges the level plane away from the image's edges and the subject's outline.
DisparityScore score(const StereoRectifyContext& context, const CameraPair& pair) {
  const Plane<const uint8_t> levels = getRectifyLevelPlane(context).luma();
  // A level is a candidate's index times step, which spreads the range over a byte. With 64
  // candidates the step is 4, so level 40 is candidate 10, counted from the minimum disparity that
  // is added below.
  const int step = 256 / context.search.count(), shrink = context.shrinkFactor;
  // The flag serves as an index: false takes the x component of the wider camera's position, true
  // the y component.
  const double baseline = pair.wider.position[context.search.alongColumns()];
  std::vector<double> errors;
  for (int y = levels.height / 8; y < levels.height * 7 / 8; y += 2) {
    for (int x = levels.width / 8; x < levels.width * 7 / 8; x += 2) {
      const sim::Vec3 ray = pair.narrower.pointAt({double(x * shrink), double(y * shrink)}, 1);
      // This radius is 1 on the outline, less on the subject and more on the wall. The ring from
      // 0.85 to 1.15 is skipped because a slightly misplaced outline would put the other surface's
      // disparity there.
      const double radius =
          std::hypot((ray[0] - kSubject.centreX) / kSubject.radiusX, (ray[1] - kSubject.centreY) / kSubject.radiusY);
      if (std::abs(radius - 1) < 0.15) continue;
      const double truth = pair.narrower.focal / shrink * baseline / (radius < 1 ? kSubjectDepth : kWallDepth);
      errors.push_back(double(levels.at(x, y)) / step + getRectifyMinDisparity(context) - truth);
    }
  }
  // The median follows the wall as long as more than half of the samples lie on it. A subject that
  // is wrong relative to the wall therefore lowers rightShare and leaves the offset alone.
  std::sort(errors.begin(), errors.end());
  const double median = errors[errors.size() / 2];
  const auto right = std::count_if(errors.begin(), errors.end(), [&](double e) { return std::abs(e - median) <= 1.5; });
  return {median, double(right) / errors.size()};
}

// The lenses distort in opposite directions and the baseline is a little off its axis, so an
// identity map would not do. Only the narrower picture has padded rows, so the two need not share
// a pitch.
CameraPair realisticPair() {
  CameraPair pair(960, 720);
  pair.wider.position = {12, 0.3, 0};
  pair.wider.rotation = {0.01, -0.008, 0.006};
  pair.narrower.k1 = 0.05;
  pair.wider.k1 = -0.04;
  pair.narrower.noiseSigma = pair.wider.noiseSigma = 1;
  pair.narrower.rowPadding = 6;
  return pair;
}

TEST(StereoRectifyPass, FindsTheDisparityOfACalibratedPairForEitherBaseline) {
  for (const int orientation : {0, 1}) {
    CameraPair pair = realisticPair();
    // Orientation 0 swaps the component with itself. Orientation 1 gives {0.3, 12, 0}, which puts
    // the long baseline along y.
    std::swap(pair.wider.position[0], pair.wider.position[orientation]);
    const OwnedRectifyContext context = pair.context(500, RectifyMode::kPerFrame, orientation);
    ASSERT_EQ(Shot(pair).process(context), RectifyStatus::kOk);
    const DisparityScore result = score(*context, pair);
    // The context comes from the very pair that took the pictures, so the offset must be near zero
    // and not merely constant.
    EXPECT_NEAR(result.offset, 0, 1);
    EXPECT_GT(result.rightShare, 0.95);
  }
}

TEST(StereoRectifyPass, CorrectsAPairThatHasDriftedInBothModes) {
  const CameraPair calibrated = realisticPair();
  CameraPair drifted = calibrated;
  drifted.wider.rotation[0] += 0.008;  // over four rows of the work image
  const Shot shot(drifted);
  for (const RectifyMode mode : {RectifyMode::kPerFrame, RectifyMode::kTemporal}) {
    // The context knows the calibrated pair while the shot shows the drifted one, so the drift can
    // only be found in the pictures. Both passes share the context, and the second starts from
    // whatever the first left in it.
    const OwnedRectifyContext context = calibrated.context(500, mode);
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(shot.process(context), RectifyStatus::kOk);
      EXPECT_EQ(context->estimatePending, mode == RectifyMode::kPerFrame);
      EXPECT_GT(score(*context, drifted).rightShare, 0.9);
    }
  }
}

TEST(StereoRectifyPass, KeepsTheCalibratedViewsWhenNoTemporalFitWasGoodEnoughToSave) {
  const CameraPair calibrated = realisticPair();
  CameraPair drifted = calibrated;
  drifted.wider.rotation[0] += 0.008;
  const OwnedRectifyContext context = calibrated.context(0, RectifyMode::kTemporal);
  // An error cannot fall below zero, so no fit can beat this one and the pass has to go on with
  // the calibrated views.
  context->bestError = 0;
  ASSERT_EQ(Shot(drifted).process(context), RectifyStatus::kOk);
  EXPECT_EQ(context->estimate.wider, context->estimate.narrower);
  EXPECT_NEAR(context->wider.compositeMaps.y.at(100, 50), context->wider.rectifyMaps.y.at(100, 151), 0.1);
}

// Small enough to be run once for every allocation. Its rectified view is smaller than its work image.
struct SmallPass : testing::Test {
  static CameraPair makePair() {
    CameraPair pair(540, 400);
    pair.narrower.k1 = 0.12;
    return pair;
  }
  // Rendered at the first call and kept, so the many passes of the allocation test do not render
  // the pictures again.
  static const Shot& shot() {
    static const Shot kShot(makePair());
    return kShot;
  }
  static constexpr int kSmallTarget = 270;
  static OwnedRectifyContext makeContext() { return makePair().context(kSmallTarget); }
};

TEST_F(SmallPass, ZeroesWhatTheRectifiedViewDoesNotCover) {
  const OwnedRectifyContext context = makeContext();
  const Plane<uint8_t> levels = context->levelPlane.luma();
  const int covered = getRectifiedWidth(*context);
  ASSERT_LT(covered, levels.width);
  // The 77 plays the part of an earlier pass's levels. It would still be there afterwards if the
  // pass left the first column beyond the view alone.
  fillPlane(levels, 77);
  ASSERT_EQ(shot().process(context), RectifyStatus::kOk);
  EXPECT_EQ(levels.at(covered, 100), 0);
  EXPECT_GT(score(*context, makePair()).rightShare, 0.9);
}

TEST_F(SmallPass, FlagsForceTheRangeAndSkipStages) {
  for (const uint32_t flags : {kSkipPostWarp, kForceDisparityRange, kSkipPostWarp | kForceDisparityRange}) {
    const OwnedRectifyContext context = makeContext();
    // A pass that skips the post warp must leave this plane untouched, so a surviving 7 tells
    // which path ran.
    fillPlane(context->levelPlane.luma(), 7);
    ASSERT_EQ(shot().process(context, flags), RectifyStatus::kOk);
    EXPECT_EQ(context->levelPlane.luma().at(100, 100) == 7, (flags & kSkipPostWarp) != 0);
    EXPECT_EQ(context->compositeMapsBuilt, flags == kForceDisparityRange);
    EXPECT_EQ(getRectifyMaxDisparity(*context), flags & kForceDisparityRange ? 89 : 0);
  }
}

TEST_F(SmallPass, RefusesBadInputAndMarksAFeaturelessPair) {
  const OwnedRectifyContext context = makeContext();
  const test::TestImage blank(540, 400), tiny(3, 400), planar(540, 400, ZQ_COLOR_FMT_YUV444P);
  EXPECT_EQ(shot().process(nullptr), RectifyStatus::kBadInput);
  const std::pair<const PlanarImage*, const PlanarImage*> refused[] = {{blank.get(), nullptr},
                                                                       {blank.get(), &shot().wider.image()},
                                                                       {blank.get(), tiny.get()},
                                                                       {planar.get(), planar.get()}};
  for (const auto& [first, second] : refused)
    EXPECT_EQ(processStereoRectify(context.get(), first, second, 0), RectifyStatus::kBadInput);

  // A blank pair is well formed, so it has to get past the input checks and fail only for want of
  // features.
  EXPECT_EQ(processStereoRectify(context.get(), blank.get(), blank.get(), 0), RectifyStatus::kEstimateFailed);
  const Plane<uint8_t> levels = context->levelPlane.luma();
  EXPECT_EQ(std::count(levels.data, levels.row(levels.height), 200), levels.width * levels.height - 2);
}

TEST_F(SmallPass, GivesRightLevelsWithoutThreadsAndSaysWhenMemoryRunsOut) {
  const OwnedRectifyContext reference = makeContext();
  // This pass also renders the shared shot, before any fault is set up.
  ASSERT_EQ(shot().process(reference), RectifyStatus::kOk);
  {
    const test::ThreadStartFault noThreads;
    // The context is made under the fault as well, so it cannot bring along threads that were
    // started earlier.
    const OwnedRectifyContext context = makeContext();
    ASSERT_EQ(shot().process(context), RectifyStatus::kOk);
    EXPECT_TRUE(test::imagesMatch(context->levelPlane, reference->levelPlane));
  }
  // Running out of memory is no fault of the pair, and must not read as one.
  test::failEachAllocation([&](const test::AllocationFault&) {
    OwnedRectifyContext context;
    const Status made = makePair().makeContext(kSmallTarget, context);
    if (failed(made)) {
      EXPECT_EQ(made, Status::kOutOfMemory);
      return;
    }
    if (const RectifyStatus status = shot().process(context); failed(status)) {
      EXPECT_TRUE(status == RectifyStatus::kOutOfMemory || status == RectifyStatus::kNoWorkBuffer)
          << static_cast<int>(status);
      return;
    }
    // The disparity estimate may have gone without one of its refinements.
    EXPECT_GT(score(*context, makePair()).rightShare, 0.9);
  });
}

}  // namespace
}  // namespace zelvorin::calib

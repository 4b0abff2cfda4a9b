/*
 * Measures how closely the trackers follow known motion, and pins their behaviour at image edges,
 * at odd scales and without texture. A View renders the moved scene and also maps points through
 * the same motion, so it supplies both the input and the truth. track runs a tracker and gathers
 * its outputs in a Result, whose sorted misses are held against an Accuracy. Other tests use small
 * synthetic images whose errors and eigenvalues can be worked out by hand.
 */
#include <array>
#include <cfloat>
#include <cmath>

#include "qel/features/lkpyramid.h"
#include "tests/qel/mat_support.h"

namespace zelvorin::qel {
namespace {

using Points = std::vector<Point2f>;

constexpr Size kSceneSize{200, 160};

// The scene moved by `shift` and then enlarged by `scale`, in a buffer of its exact size.
struct View {
  Point2f shift;
  float scale = 1;
  double brightness = 0;

  // The shift comes first: x = 100 with shift 1.3 and scale 2 lands at 202.6. render applies the
  // inverse, so the two must change together.
  Point2f map(Point2f point) const { return {(point.x + shift.x) * scale, (point.y + shift.y) * scale}; }
  Mat render() const {
    const test::WaveTexture texture;
    const Size size{static_cast<int>(kSceneSize.width * scale), static_cast<int>(kSceneSize.height * scale)};
    // Nothing clamps the value before it is cast to a byte, so the brightness must keep it within
    // 0 to 255.
    return generateMat<uint8_t>(size, [&](double x, double y) {
      return std::round(0.75 * texture(x / scale - shift.x, y / scale - shift.y) + brightness);
    });
  }
};

// Rendered on first use and then shared by the tests.
const Mat& scene() {
  static const Mat image = View{}.render();
  return image;
}

Points gridPoints(float inset, float pitch) {
  Points points;
  for (float y = inset; y < kSceneSize.height - inset; y += pitch) {
    for (float x = inset; x < kSceneSize.width - inset; x += pitch) points.push_back({x, y});
  }
  return points;
}

Points mapped(Points points, const View& view) {
  for (Point2f& point : points) point = view.map(point);
  return points;
}

struct Result {
  Points points;
  std::vector<uint8_t> status;
  std::vector<float> minEig;
  std::vector<float> err;

  // The distances from the truth in rising order, infinite for lost points.
  std::vector<double> misses(const Points& truth) const {
    std::vector<double> distances;
    for (size_t i = 0; i < points.size(); ++i) {
      // Infinity sorts to the end, so losing more than about one point in twenty pushes the 95th
      // percentile to infinity and fails the bound.
      distances.push_back(status[i] ? std::hypot(points[i].x - truth[i].x, points[i].y - truth[i].y) : INFINITY);
    }
    std::sort(distances.begin(), distances.end());
    return distances;
  }
};

Result track(PointTracker& tracker, const Mat& reference, const Mat& current, const Points& origins,
             Points guesses = {}) {
  // The flag must be chosen before the resize, which makes the list non-empty. Without guesses the
  // tracker gets NaN as its start, so reading it unasked would spoil the result.
  tracker.setFlags(guesses.empty() ? 0 : PointTracker::kUseInitialGuess);
  guesses.resize(origins.size(), {NAN, NAN});
  Mat status, minEig, err;
  tracker.calc(reference, current, static_cast<int>(origins.size()), origins.data(), guesses.data(), status, minEig,
               err);
  return {guesses, valuesOf<uint8_t>(status), valuesOf<float>(minEig), valuesOf<float>(err)};
}

template <typename Tracker>
Tracker makeTracker(int maxLevel) {
  Tracker tracker;
  tracker.setWinSize({11, 11});
  tracker.setMaxLevel(maxLevel);
  tracker.setTermCriteria({TermCriteria::kCount, 30, 0});
  return tracker;
}

// Bounds on the distance from the truth, in pixels of the current image.
struct Accuracy {
  double median;
  double percentile95;
};
constexpr Accuracy kSubPixel{0.15, 0.5};

// Expects a sorted list that is not empty. With 200 misses it looks at indices 100 and 190.
void expectWithin(const std::vector<double>& misses, Accuracy accuracy) {
  EXPECT_LT(misses[misses.size() / 2], accuracy.median);
  EXPECT_LT(misses[misses.size() * 95 / 100], accuracy.percentile95);
}

void expectAccurate(const Result& result, const Points& truth) { expectWithin(result.misses(truth), kSubPixel); }

TEST(PyrLKTracker, FindsASubPixelShiftAcrossBrightness) {
  const Points points = gridPoints(30, 3.7f);  // enough for two stripes
  const View view{{1.3f, -0.6f}, 1, 20};
  auto tracker = makeTracker<PyrLKTracker>(0);
  expectAccurate(track(tracker, scene(), view.render(), points), mapped(points, view));
}

// At these scales the tracker does not reach kSubPixel. This pins the cause, and the accuracy that it does reach.
TEST(PyrLKTracker, IsBiasedByItsMarginAtOtherScales) {
  const Points points = gridPoints(30, 3.7f);
  for (const auto& [scale, reached] : {std::pair{0.5f, Accuracy{0.26, 0.37}}, {2.0f, Accuracy{0.47, 0.74}}}) {
    SCOPED_TRACE(scale);
    const View view{{1.3f, -0.6f}, scale, 20};
    auto tracker = makeTracker<PyrLKTracker>(0);
    tracker.setScale(scale);
    // The guess has the right scale but lacks the shift.
    const Result result = track(tracker, scene(), view.render(), points, mapped(points, {{}, scale}));
    const Points truth = mapped(points, view);
    expectWithin(result.misses(truth), reached);

    double meanOffset = 0;  // over both axes
    for (size_t i = 0; i < truth.size(); ++i) {
      meanOffset += (result.points[i].x - truth[i].x + result.points[i].y - truth[i].y) / (2.0 * truth.size());
    }
    constexpr double kMargin = 10, kWindow = 11;
    // The region spans 30 * scale + 1 pixels but is treated as 31 equal columns. A window about 10
    // columns in is therefore off by 10 * (1 - scale) / 31 pixels: 0.16 at scale 0.5 and -0.32 at
    // scale 2.
    EXPECT_NEAR(meanOffset, kMargin * (1 - scale) / (kWindow + 2 * kMargin), 0.04);
  }
}

TEST(PyrLKTracker, EvensOutThirtyLevelsAndLeavesMoreToTheTable) {
  // The texture repeats with the size of the search region, so every region has the same mean.
  const auto render = [](int brightness) {
    return generateMat<uint8_t>({64, 64}, [=](int x, int y) { return 60 + x % 5 * 9 + y % 5 * 13 + brightness; });
  };
  auto tracker = makeTracker<PyrLKTracker>(0);
  // The region is then 11 + 2 * 2 = 15 wide, three periods of the texture.
  tracker.setMargin({2, 2});
  tracker.setTermCriteria({TermCriteria::kCount, 1, 0});  // so that err is that of the starting position
  const auto errorAt = [&](int brightness, Point2f point) {
    return track(tracker, render(0), render(brightness), {point}).err[0];
  };
  EXPECT_EQ(errorAt(30, {32, 32}), 0);
  // The offset stops at 30 levels, so 12 of the 42 remain.
  EXPECT_EQ(errorAt(-42, {32, 32}), 12);
  // The reference pixels start one to the left of the region's, so the edge cuts them first.
  EXPECT_EQ(errorAt(20, {8, 32}), 0);
  // The reference area reaches 2 + 6 = 8 pixels to the left, so at x = 7 it starts at -1. The
  // offset is then dropped and all 20 levels show.
  EXPECT_EQ(errorAt(20, {7, 32}), 20);

  std::array<uint8_t, 256> lut;
  for (int value = 0; value < 256; ++value) lut[value] = static_cast<uint8_t>(std::max(value - 50, 0));
  tracker.setIntensityLut(lut.data());
  // The table removes 50 levels and the offset the other 25. With the offset alone, 45 would
  // remain.
  EXPECT_EQ(errorAt(75, {32, 32}), 0);
}

TEST(PyrLKTracker, LeavingTheImageAtACoarseLevelEndsAPointAsTracked) {
  for (const int maxLevel : {0, 1}) {
    auto tracker = makeTracker<PyrLKTracker>(maxLevel);
    // The guess at x = 2 has no room for half a window of 11. At level 0 that loses the point; at
    // level 1 tracking ends there, with the guess unchanged and no error measured.
    const Result result = track(tracker, scene(), scene(), {{100, 80}}, {{2, 80}});
    EXPECT_EQ(result.status[0], maxLevel == 0 ? 0 : 255);
    EXPECT_EQ(result.points[0], (Point2f{2, 80}));
    EXPECT_EQ(result.err[0], FLT_MAX);
  }
}

TEST(PyrLKTracker, LosesAPointThatLeavesItsSearchRegion) {
  auto tracker = makeTracker<PyrLKTracker>(0);
  // A region 13 wide lets a window of 11 move less than one pixel either way, and the true shift
  // is 2.
  tracker.setMargin({1, 1});
  const Result result = track(tracker, scene(), View{{2, 0}}.render(), {{100, 80}});
  EXPECT_EQ(result.status[0], 0);
  EXPECT_LT(result.err[0], 255);  // of the last window that fitted
}

TEST(PyrLKTrackerB, ScalesTheReference) {
  const Points points = gridPoints(30, 9.3f);
  const View view{{0.8f, -0.6f}};
  for (const float scale : {1.5f, 2.0f}) {
    // Here the reference is the enlarged image, so the origins are scaled while the guesses stay
    // in the scene's own pixels.
    const View reference{{}, scale};
    auto tracker = makeTracker<PyrLKTrackerB>(1);
    tracker.setScale(scale);
    expectAccurate(track(tracker, reference.render(), view.render(), mapped(points, reference), points),
                   mapped(points, view));
  }
}

TEST(ScalingTrackers, StayInsideTheImagesAtEveryEdgeAndScale) {
  // The points that are not finite or lie far outside come first; the checks of status[0] below
  // rely on the NaN point being at index 0.
  Points points = {{NAN, 50}, {50, INFINITY}, {-1e30f, 1e30f}};
  for (float inset = -1; inset < 28; inset += 0.375f) {
    const Point2f far{kSceneSize.width - inset, kSceneSize.height - inset};
    // Points step across all four edges and two corners in fractions of a pixel, from outside the
    // image to well inside.
    points.insert(points.end(), {{inset, 80}, {100, inset}, {far.x, 80}, {100, far.y}, {inset, inset}, far});
  }
  auto withRegion = makeTracker<PyrLKTracker>(1);
  auto direct = makeTracker<PyrLKTrackerB>(1);
  withRegion.setMargin({6, 6});
  // Only scale 1 is free of bias.
  for (const auto& [scale, reached] :
       {std::pair{0.5f, Accuracy{0.2, 0.28}}, {1.0f, kSubPixel}, {2.0f, Accuracy{0.4, 0.55}}}) {
    SCOPED_TRACE(scale);
    const View view{{0.4f, 0.3f}, scale};
    const Mat current = view.render();
    withRegion.setScale(scale);
    withRegion.setMaxLevel(0);
    const Points guesses = mapped(points, {{}, scale});
    const Result result = track(withRegion, scene(), current, points, guesses);
    std::vector<double> misses = result.misses(mapped(points, view));
    // Many points near the edges are rightly lost, so only the tracked ones are held to the bound.
    // The next line makes sure that more than half are left.
    std::erase(misses, INFINITY);
    ASSERT_GT(misses.size(), points.size() / 2);
    expectWithin(misses, reached);

    for (ScalingPointTracker* tracker : std::array<ScalingPointTracker*, 2>{&withRegion, &direct}) {
      // Zero, negative, huge and NaN scales must neither crash nor lead to reads outside the
      // images. The status check covers just the NaN point, which no scale can save.
      for (const float setting : {scale, 0.0f, -0.04f, -3.0f, 1e30f, NAN}) {
        tracker->setScale(setting);
        tracker->setMaxLevel(1);
        EXPECT_EQ(track(*tracker, scene(), current, points, guesses).status[0], 0);
      }
    }
  }
}

template <typename Tracker>
class EveryTracker : public testing::Test {};
using Trackers = testing::Types<PyrLKTracker, PyrLKTrackerB, PyrLKTrackerC>;
// The empty last argument fills the macro's variadic part, which some compilers want to be
// present.
TYPED_TEST_SUITE(EveryTracker, Trackers, );

TYPED_TEST(EveryTracker, FollowsALargeShiftThroughItsLevels) {
  // The shift exceeds the 5 pixels of half a window, so the coarser levels have to bring the point
  // near first.
  const View view{{6.4f, -5.7f}};
  const Points points = gridPoints(40, 11.3f);
  auto tracker = makeTracker<TypeParam>(INT32_MAX);  // the levels that hold no window are skipped
  expectAccurate(track(tracker, scene(), view.render(), points), mapped(points, view));
}

TYPED_TEST(EveryTracker, LosesPointsWithoutRoomOrTexture) {
  // A paraboloid: over the window, the derivative 64 x gives an eigenvalue of 64^2 * 10 / 2^20 per sample.
  const Mat image = generateMat<uint8_t>(
      {64, 40}, [](int x, int y) { return std::min((x - 7) * (x - 7) + (y - 20) * (y - 20), 200); });
  // The first point has exactly the room it needs, 6 pixels for the window and its border plus 1.
  // The second misses that by 0.1, and the third lies where the paraboloid is cut off flat at 200.
  const Points points = {{7, 20}, {6.9f, 20}, {45, 20}};
  auto tracker = makeTracker<TypeParam>(0);
  Result result = track(tracker, image, image, points);
  EXPECT_EQ(result.points, points);
  EXPECT_EQ(result.status, (std::vector<uint8_t>{255, 0, 0}));
  EXPECT_EQ(result.err, (std::vector{0.0f, FLT_MAX, FLT_MAX}));
  EXPECT_EQ(result.minEig, (std::vector{64 * 64 * 10.0f / (1 << 20), 0.0f, 0.0f}));

  // Just above the first point's eigenvalue, 40960 / 2^20 = 0.0390625, so the same point is now
  // lost.
  tracker.setMinEigThreshold(0.04);
  EXPECT_EQ(track(tracker, image, image, points).status[0], 0);

  // No level runs at all, so each point comes back where it started and counts as tracked, even
  // those without room.
  tracker.setMaxLevel(-1);
  result = track(tracker, image, image, points);
  EXPECT_EQ(result.points, points);
  EXPECT_EQ(result.status, std::vector<uint8_t>(3, 255));
}

TYPED_TEST(EveryTracker, LeavesUnwantedOutputsAlone) {
  Point2f point{100, 80};
  Mat unwanted = Mat::unwanted();
  // The same address serves as origin and result, so the origin must be read before the result is
  // written.
  makeTracker<TypeParam>(0).calc(scene(), View{{1, 0}}.render(), 1, &point, &point, unwanted, unwanted, unwanted);
  EXPECT_NEAR(point.x, 101, 0.15);
  EXPECT_TRUE(unwanted.isUnwanted() && unwanted.empty());
}

TEST(TermCriteria, AreCappedCompletedAndSquared) {
  const SharedPtr<PyrLKTracker> tracker = createPyrLKTracker();
  const auto stored = [&](TermCriteria criteria) {
    tracker->setTermCriteria(criteria);
    return std::pair{tracker->getTermCriteria().maxCount, tracker->getTermCriteria().epsilon};
  };
  // Both limits are capped, the count at 100 and the step length at 10, which is stored squared as
  // 100.
  EXPECT_EQ(stored({3, 200, 20}), std::pair(100, 100.0));
  // A limit whose flag is not set is replaced by a default, here a step of 0.01 and below a count
  // of 30, so the invalid -1 does no harm.
  EXPECT_EQ(stored({TermCriteria::kCount, 10, -1}), std::pair(10, 0.01 * 0.01));
  EXPECT_EQ(stored({TermCriteria::kAccuracy, -1, 0.5}), std::pair(30, 0.25));
}

TEST(TrackerDeathTest, RefusesSenselessSettings) {
  PyrLKTracker tracker;
  // The cases are an unknown type, each flag with a useless limit of its own, and no flag at all.
  EXPECT_DEATH(tracker.setTermCriteria({-1, 1, 1}), "check:src/qel/term_criteria:.*Unknown type of term criteria");
  EXPECT_DEATH(tracker.setTermCriteria({1, 0, 1}), "Iterations flag is set");
  EXPECT_DEATH(tracker.setTermCriteria({2, 1, -1}), "Accuracy flag is set");
  EXPECT_DEATH(tracker.setTermCriteria({0, 1, 1}), "Neither accuracy nor");
  // An empty list of origins makes the point count 0.
  EXPECT_DEATH(track(tracker, scene(), scene(), {}), "num_pts > 0 && pts_ref && pts_cur, at calc:src/qel/lkpyramid:");
  EXPECT_DEATH(track(tracker, scene(), Mat(9, 9, k16U), {{}}), "im_cur.type\\(\\) == 0");
}

}  // namespace
}  // namespace zelvorin::qel

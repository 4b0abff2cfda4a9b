#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "calib/rectify/estimator.h"
#include "calib/rectify/homography_estimate.h"
#include "tests/calib/rectify/camera_pair.h"

namespace zelvorin::calib {
namespace {

constexpr Size kView{400, 304};

// Exact matches between two cameras that would be rectified, had the second not turned.
std::vector<RectMatch> matchesAfterTurning(sim::Vec3 rotation, double zoom = 1, int count = 120) {
  const sim::Camera first(kView.width, kView.height, 704);
  sim::Camera second(kView.width, kView.height, 704 * zoom);
  second.position = {12, 0, 0};
  second.rotation = rotation;
  std::mt19937 random(1);
  const auto between = [&](double low, double high) { return std::uniform_real_distribution(low, high)(random); };
  std::vector<RectMatch> matches;
  for (int i = 0; i < count; ++i) {
    const sim::Point pixel{between(10, 390), between(10, 290)};
    const sim::Point seen = second.project(first.pointAt(pixel, between(400, 3000)));
    matches.push_back({float(pixel.x), float(pixel.y), float(seen.x), float(seen.y)});
  }
  return matches;
}

double rmsRowError(std::span<const RectMatch> matches, const Mat3d& first, const Mat3d& second) {
  double squares = 0;
  for (const RectMatch& m : matches)
    squares += std::pow(mapPointH(first, {m.x1, m.y1}).y - mapPointH(second, {m.x2, m.y2}).y, 2);
  return std::sqrt(squares / matches.size());
}

TEST(EpipolarModel, JacobianMatchesDifferences) {
  const std::vector<RectMatch> matches = matchesAfterTurning({0.01, 0, 0.02}, 1, 10);
  const EpipolarData data{matches, kView};
  const ModelParameters p{0.03, -0.02, 0.015, -0.04, 0.025, 0.2};
  const OwnedMatD exact(matDAlloc(kHeap, 10, 6)), forward(matDAlloc(kHeap, 10, 6));
  const OwnedVecD above(vecDAlloc(kHeap, 10)), below(vecDAlloc(kHeap, 10));
  epipolarJacobian(data, p, *exact);
  epipolarJacobianNumeric(data, p, *forward);
  for (int k = 0; k < kParameterCount; ++k) {
    ModelParameters moved = p;
    moved[k] = p[k] + 1e-6;
    epipolarResiduals(data, moved, *above);
    moved[k] = p[k] - 1e-6;
    epipolarResiduals(data, moved, *below);
    for (int i = 0; i < 10; ++i) {
      const double central = ((*above)[i] - (*below)[i]) / 2e-6;
      EXPECT_NEAR(exact->at(i, k), central, 1e-5 * std::abs(central));
      EXPECT_NEAR(forward->at(i, k), central, 0.01 * (1 + std::abs(central)));
    }
  }
}

TEST(RectifyEstimator, SolvesWithPivotingAndWithoutWeakParameters) {
  std::array<double, 9> entries{0, 2, 1, 1, 1, 1, 4000, -1000, 0};
  std::array<double, 3> right{7, 6, 2000}, solution{};
  MatD a{kHeap, 3, 3, entries.data()};
  const OwnedVecD grown(vecDAlloc(kHeap, 1));
  ASSERT_TRUE(solveLinear(a, {kHeap, 3, right.data()}, *grown));
  ASSERT_EQ(grown->length, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*grown)[i], i + 1, 1e-12);
  VecD x{kHeap, 3, solution.data()};
  entries = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  EXPECT_FALSE(solveLinear(a, {kHeap, 3, right.data()}, x));
  EXPECT_EQ(solution, right);

  std::array<double, 36> normalEntries{};
  ModelParameters gradientEntries{4, 9, 9, 7, 9, 9};
  MatD normal{kHeap, 6, 6, normalEntries.data()};
  VecD gradient{kHeap, 6, gradientEntries.data()};
  normal.at(0, 0) = 2;
  normal.at(3, 3) = 3;
  normal.at(0, 3) = normal.at(3, 0) = 1;
  normal.at(5, 5) = 2e-9;
  const DroppedParameters dropped = dropWeakParameters(normal, gradient);
  ASSERT_TRUE(luSolveInPlace(normal, gradient));
  EXPECT_EQ(expandStep(dropped, gradient), (ModelParameters{1, 0, 0, 2, 0, 0}));
}

TEST(RectifyEstimator, BringsMatchesOntoCommonRows) {
  for (const sim::Vec3& rotation :
       {sim::Vec3{}, sim::Vec3{0.02, 0, 0}, sim::Vec3{0, 0, -0.02}, sim::Vec3{-0.01, 0.012, 0.012}}) {
    const std::vector<RectMatch> matches = matchesAfterTurning(rotation);
    RectifyEstimator estimator;
    float best = 100;
    ASSERT_EQ(estimateRectification(&estimator, matches, kView, best), FitVerdict::kNewBest);
    EXPECT_LT(best, 0.85);
    Mat3d first, second;
    ASSERT_TRUE(getRectifyHomographies(estimator, first, second));
    // The residual shares a row error between the two images.
    EXPECT_LT(rmsRowError(matches, first, second), 0.85 * std::sqrt(2));
    EXPECT_NEAR(mapPointH(first, {200, 152}).y, 152, 1e-3);
    EXPECT_NEAR(mapPointH(first, {200, 152}).x, 200, 1e-6);
    EXPECT_NEAR(mapPointH(second, {200, 152}).x, 200, 1e-6);
    best = 0;
    EXPECT_EQ(estimateRectification(&estimator, matches, kView, best), FitVerdict::kPlausible);
  }
}

TEST(RectifyEstimator, RejectsTooFewMatchesAndASteepBaseline) {
  RectifyEstimator estimator;
  float best = 100;
  EXPECT_EQ(estimateRectification(&estimator, matchesAfterTurning({}, 1, 6), kView, best), FitVerdict::kRejected);
  Mat3d first, second;
  EXPECT_FALSE(getRectifyHomographies(estimator, first, second));
  EXPECT_EQ(second, mat3Identity());

  std::vector<RectMatch> matches = matchesAfterTurning({});
  for (RectMatch& m : matches) m = {m.x1, m.y1, m.x1 + 5 * (m.x2 - m.x1), m.y1 + 3 * (m.x2 - m.x1)};
  testing::internal::CaptureStdout();
  EXPECT_EQ(estimateRectification(&estimator, matches, kView, best), FitVerdict::kRejected);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rotatin angle is too big, maybe error!\n");
  EXPECT_EQ(best, 100);
}

TEST(HomographyEstimate, RansacSeparatesOutliers) {
  std::vector<Point2d> first, second;
  std::vector<uint8_t> expected;
  for (const RectMatch& m : matchesAfterTurning({})) {
    expected.push_back(first.size() % 4 != 0);
    first.push_back({m.x1, m.y1});
    second.push_back({m.x2, 0.02 * m.x1 + 1.01 * m.y1 - 3 + (expected.back() ? 0 : 3 + first.size())});
  }
  std::vector<uint8_t> mask(first.size());
  ASSERT_EQ(ransacEstimate(kHeap, first, second, mask), Status::kOk);
  EXPECT_EQ(mask, expected);
  // Two pairs never give three different indices.
  mask.assign(2, 0);
  ASSERT_EQ(ransacEstimate(kHeap, first, second, mask), Status::kOk);
  EXPECT_EQ(mask, std::vector<uint8_t>(2));
}

TEST(HomographyEstimate, RangeFollowsClustersOfDisparities) {
  const struct {
    std::vector<std::pair<int, int>> countsAt;
    bool warped;
    std::pair<int, int> range;
  } cases[] = {
      {{{20, 10}}, false, {-7, 26}},
      {{{2, -50}, {3, 10}, {2, 70}}, false, {-7, 26}},
      {{{2, 10}}, false, {-5, 4}},
      {{{3, 10}, {3, 200}}, false, {-7, 112}},
      {{{9, 5000}, {9, -5000}}, false, {-5, 4}},
      {{{5, -50}, {6, 10}, {3, 40}}, true, {-4, 59}},
  };
  for (const auto& c : cases) {
    std::vector<RectMatch> matches;
    for (const auto& [count, disparity] : c.countsAt) matches.insert(matches.end(), count, {6, 3, 6.0f - disparity, 3});
    std::array<uint8_t, 12> mask{}, disparities{};
    const DisparitySeeds seeds{{mask.data(), 3, 4}, {disparities.data(), 3, 4}};
    DisparitySearch search{.minDisparity = -5, .maxDisparity = 5};
    // The warp adds three to each disparity, and moves the seed off the grid.
    const Mat3d shift{1, 0, 3, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(c.warped ? warpedMatchDisparityRange(kHeap, matches, shift, mat3Identity(), 640, search, seeds)
                       : matchDisparityRange(kHeap, matches, 640, search, seeds),
              Status::kOk);
    EXPECT_EQ(std::pair(search.minDisparity, search.maxDisparity), c.range);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), !c.warped);
    EXPECT_EQ(seeds.mask.at(2, 1), c.warped ? 0 : 255);
  }
}

TEST(HomographyEstimate, NeedsFourteenMatches) {
  const OwnedRectifyContext context = CameraPair(400, 300).context(400);
  std::vector<RectMatch> matches = matchesAfterTurning({}, 1, 14);
  EXPECT_FALSE(estimateFromMatches(*context, std::span(matches).first(13)));
  EXPECT_EQ(std::pair(context->search.minDisparity, context->search.maxDisparity), std::pair(-60, 20));
  EXPECT_TRUE(estimateFromMatches(*context, matches));
  EXPECT_FALSE(context->estimatePending);
}

TEST(HomographyEstimate, MeasuresADifferenceOfScaleForEitherBaseline) {
  for (const int orientation : {0, 1}) {
    const OwnedRectifyContext context = CameraPair(400, 300).context(400, RectifyMode::kPerFrame, orientation);
    std::vector<RectMatch> matches = matchesAfterTurning({}, 1.02);
    if (orientation == 1) {
      for (RectMatch& m : matches) m = {m.y1, m.x1, m.y2, m.x2};
    }
    ASSERT_TRUE(estimateFromMatches(*context, matches));
    EXPECT_NEAR(context->estimate.ratioAcross, 1.02, 1e-4);
    EXPECT_EQ(context->estimate.wider, mat3Identity());
  }
}

TEST(HomographyEstimate, TemporalModeKeepsItsBestFit) {
  const OwnedRectifyContext context = CameraPair(400, 300).context(0, RectifyMode::kTemporal);
  std::vector<RectMatch> matches = matchesAfterTurning({0.01, 0, 0});
  ASSERT_TRUE(estimateFromMatches(*context, matches));
  EXPECT_FALSE(context->estimatePending);
  EXPECT_NEAR(context->bestError, 0.5 + 0.85 / 2, 0.85 / 2);
  const Mat3d best = context->estimate.wider;
  EXPECT_NE(best, mat3Identity());

  context->bestError = 0;
  matches = matchesAfterTurning({-0.02, 0, 0});
  ASSERT_TRUE(estimateFromMatches(*context, matches));
  EXPECT_EQ(context->estimate.wider, best);
  EXPECT_EQ(context->bestError, 0.5f);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(estimateFromMatches(*context, std::span(matches).first(5)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Match Count = 5\n");
  EXPECT_EQ(context->estimate.wider, best);
}

}  // namespace
}  // namespace zelvorin::calib

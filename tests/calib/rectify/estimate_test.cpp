/*
 * Checks how point matches become rectifying homographies and a disparity range, using simulated
 * cameras whose true geometry is known. The first tests cover the residual model, the linear
 * solver and the estimator's verdicts. The long middle part repeats the damped least-squares fit
 * step by step and demands exactly equal results from the estimator. The remaining tests separate
 * outliers, turn disparities into a search range, and follow an estimate into a rectify context in
 * per-frame and temporal mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "calib/rectify/estimator.h"
#include "calib/rectify/homography_estimate.h"
#include "tests/calib/rectify/camera_pair.h"

namespace zelvorin::calib {
namespace {

// The centre of this view, (200, 152), is the point that the homographies are expected to hold in
// place.
constexpr Size kView{400, 304};

// Exact matches between two cameras that would be rectified, had the second not turned.
std::vector<RectMatch> matchesAfterTurning(sim::Vec3 rotation, double zoom = 1, int count = 120) {
  const sim::Camera first(kView.width, kView.height, 704);
  sim::Camera second(kView.width, kView.height, 704 * zoom);
  second.position = {12, 0, 0};
  second.rotation = rotation;
  // The fixed seed gives calls with the same count the same scene points, so they differ only by
  // the second camera. The noisy rows further down sit close to thresholds and depend on this
  // sequence, including its order of x, y and then distance.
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

// Maps each side of a match by its own homography and takes the root mean square of the row
// differences; columns do not count. The matches must not be empty, since 0 / 0 would give NaN.
double rmsRowError(std::span<const RectMatch> matches, const Mat3d& first, const Mat3d& second) {
  double squares = 0;
  for (const RectMatch& m : matches)
    squares += std::pow(mapPointH(first, {m.x1, m.y1}).y - mapPointH(second, {m.x2, m.y2}).y, 2);
  return std::sqrt(squares / matches.size());
}

TEST(EpipolarModel, JacobianMatchesDifferences) {
  const std::vector<RectMatch> matches = matchesAfterTurning({0.01, 0, 0.02}, 1, 10);
  const EpipolarData data{matches, kView};
  // No parameter is zero, so a derivative term that vanishes at the origin still shows up in the
  // comparison.
  const ModelParameters p{0.03, -0.02, 0.015, -0.04, 0.025, 0.2};
  const OwnedMatD exact(matDAlloc(kHeap, 10, 6)), forward(matDAlloc(kHeap, 10, 6));
  const OwnedVecD above(vecDAlloc(kHeap, 10)), below(vecDAlloc(kHeap, 10));
  epipolarJacobian(data, p, *exact);
  epipolarJacobianNumeric(data, p, *forward);
  for (int k = 0; k < kParameterCount; ++k) {
    // Starting from a fresh copy of p keeps the other five parameters unmoved while column k is
    // measured.
    ModelParameters moved = p;
    moved[k] = p[k] + 1e-6;
    epipolarResiduals(data, moved, *above);
    moved[k] = p[k] - 1e-6;
    epipolarResiduals(data, moved, *below);
    for (int i = 0; i < 10; ++i) {
      // The two points lie 2e-6 apart. A central difference has an error of second order in the
      // step, a forward one of first order, so the exact Jacobian is held to a far tighter bound
      // than the numeric one.
      const double central = ((*above)[i] - (*below)[i]) / 2e-6;
      EXPECT_NEAR(exact->at(i, k), central, 1e-5 * std::abs(central));
      EXPECT_NEAR(forward->at(i, k), central, 0.01 * (1 + std::abs(central)));
    }
  }
}

TEST(RectifyEstimator, SolvesWithPivotingAndWithoutWeakParameters) {
  // The zero in the top left corner forces a row exchange. The solution is {1, 2, 3}: 2 * 2 + 3 =
  // 7, 1 + 2 + 3 = 6 and 4000 - 2000 = 2000.
  std::array<double, 9> entries{0, 2, 1, 1, 1, 1, 4000, -1000, 0};
  std::array<double, 3> right{7, 6, 2000}, solution{};
  MatD a{kHeap, 3, 3, entries.data()};
  // Room for one value only, so the solver has to enlarge the vector to three.
  const OwnedVecD grown(vecDAlloc(kHeap, 1));
  ASSERT_TRUE(solveLinear(a, {kHeap, 3, right.data()}, *grown));
  ASSERT_EQ(grown->length, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*grown)[i], i + 1, 1e-12);
  VecD x{kHeap, 3, solution.data()};
  // The second row is now twice the first, and the matrix a sees it because it views this array. A
  // failed solve leaves the right-hand side in x.
  entries = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  EXPECT_FALSE(solveLinear(a, {kHeap, 3, right.data()}, x));
  EXPECT_EQ(solution, right);

  std::array<double, 36> normalEntries{};
  ModelParameters gradientEntries{4, 9, 9, 7, 9, 9};
  MatD normal{kHeap, 6, 6, normalEntries.data()};
  VecD gradient{kHeap, 6, gradientEntries.data()};
  // Only parameters 0 and 3 carry weight; 1, 2 and 4 have zero diagonals, and the 2e-9 of
  // parameter 5 is still too weak to stay. What remains is 2a + b = 4 and a + 3b = 7, so a = 1 and
  // b = 2, which expandStep puts back at places 0 and 3 with zeros elsewhere.
  normal.at(0, 0) = 2;
  normal.at(3, 3) = 3;
  normal.at(0, 3) = normal.at(3, 0) = 1;
  normal.at(5, 5) = 2e-9;
  const DroppedParameters dropped = dropWeakParameters(normal, gradient);
  // Dropping has shrunk both views in place, so this solves the 2 by 2 system and leaves the step
  // in the gradient.
  ASSERT_TRUE(luSolveInPlace(normal, gradient));
  EXPECT_EQ(expandStep(dropped, gradient), (ModelParameters{1, 0, 0, 2, 0, 0}));
}

TEST(RectifyEstimator, BringsMatchesOntoCommonRows) {
  for (const sim::Vec3& rotation :
       {sim::Vec3{}, sim::Vec3{0.02, 0, 0}, sim::Vec3{0, 0, -0.02}, sim::Vec3{-0.01, 0.012, 0.012}}) {
    const std::vector<RectMatch> matches = matchesAfterTurning(rotation);
    RectifyEstimator estimator;
    // Any reasonable fit beats 100, and the call lowers it to the error of the new best fit.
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
    // Nothing can beat an error of zero, so the same fit is now merely plausible.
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
  // Each match now moves 5 across for every 3 down, a baseline tilted by about 31 degrees. The
  // right side is built in full before the assignment, so both uses of m.x2 read the old value.
  for (RectMatch& m : matches) m = {m.x1, m.y1, m.x1 + 5 * (m.x2 - m.x1), m.y1 + 3 * (m.x2 - m.x1)};
  testing::internal::CaptureStdout();
  EXPECT_EQ(estimateRectification(&estimator, matches, kView, best), FitVerdict::kRejected);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rotatin angle is too big, maybe error!\n");
  // Neither rejection may touch the best error so far.
  EXPECT_EQ(best, 100);
}

// The fit written out from zero parameters, with the rule that ended it. It uses the matrix kit, whose sums of squares
// are fused. It shares the model's residuals and Jacobian, the linear solver and the dropping of weak parameters,
// which are checked above; what it checks on its own is the damping schedule, the roll pull, the gain prediction and
// every stopping rule with its threshold, which the rows below meet on both sides.
struct WrittenOutFit {
  ModelParameters parameters = {};
  double finalRms = 0;
  // Counts rejected steps only until the first accepted one, to show that the opening damping was
  // exercised.
  int rejectionsBeforeAnyStep = 0;
  int steps = 0;
  std::string stop;
};

WrittenOutFit fitAsWritten(const EpipolarData& data) {
  const int n = static_cast<int>(data.matches.size());
  const OwnedVecD residuals(vecDAlloc(kHeap, n));
  const OwnedMatD jacobian(matDAlloc(kHeap, n, kParameterCount));
  // Overwrites the shared residuals, which linearise() then reads. A call to linearise() is
  // therefore valid only if the last error was computed at p.
  const auto errorAt = [&](const ModelParameters& p) {
    epipolarResiduals(data, p, *residuals);
    return vecDNorm2(*residuals);
  };
  const auto squares = [](ModelParameters v) { return vecDNorm2({kHeap, kParameterCount, v.data()}); };

  WrittenOutFit fit;
  ModelParameters& p = fit.parameters;
  std::array<double, 36> normal{};
  ModelParameters gradient{}, fullGradient{};
  MatD a;
  VecD g;
  DroppedParameters dropped;
  const auto linearise = [&] {  // at p, whose residuals were the last computed
    epipolarJacobian(data, p, *jacobian);
    for (int j = 0; j < kParameterCount; ++j) {
      gradient[j] = 0;
      for (int i = 0; i < n; ++i) gradient[j] += jacobian->at(i, j) * (*residuals)[i];
      for (int k = 0; k < kParameterCount; ++k) {
        normal[j * kParameterCount + k] = 0;
        for (int i = 0; i < n; ++i) normal[j * kParameterCount + k] += jacobian->at(i, j) * jacobian->at(i, k);
      }
    }
    // Kept whole for the stopping test and the gain prediction, because dropping weak parameters
    // compacts the gradient in place.
    fullGradient = gradient;
    // The views are made anew at full size, since the last drop may have shrunk them.
    a = {kHeap, kParameterCount, kParameterCount, normal.data()};
    g = {kHeap, kParameterCount, gradient.data()};
    dropped = dropWeakParameters(a, g);
  };

  // Ends the fit by `rule`, at an error of `sum` squared.
  const auto finish = [&](const char* rule, double sum) {
    fit.stop = rule;
    fit.finalRms = std::sqrt(sum / n);
    return fit;
  };

  double error = errorAt(p);
  linearise();
  double largest = 0;
  for (int k = 0; k < a.rows; ++k) largest = std::max(largest, a.at(k, k));
  // With nu at 0.1, early rejections first lower the damping: the factors run 0.1, 0.2, 0.4, 0.8,
  // 1.6 and so on. Eight in a row leave lambda at about 2.7 times its starting value.
  double lambda = 0.1 * largest, nu = 0.1, q = 0;
  bool close = false;
  // Reaching the target error or a vanishing gradient also leaves through this condition, so both
  // are reported as "iterations". An error below 0.01 * n means an rms below 0.1. Rejected steps
  // use up iterations too.
  for (int iteration = 0; iteration < 100 && error >= 0.01 * n && squares(fullGradient) >= 1e-15; ++iteration) {
    // Damping goes into a copy, because after a rejection the same normal matrix is used again
    // with another lambda.
    std::array<double, 36> damped = normal;
    MatD system = {kHeap, a.rows, a.cols, damped.data()};
    for (int k = 0; k < a.rows; ++k) system.at(k, k) += lambda;
    ModelParameters solution{};
    VecD x = {kHeap, g.length, solution.data()};
    (void)solveLinear(system, g, x);
    const ModelParameters delta = expandStep(dropped, x);
    ModelParameters candidate;
    for (int k = 0; k < kParameterCount; ++k) candidate[k] = p[k] - delta[k];
    // This pull towards zero stays outside delta, so neither the small-step rule nor the predicted
    // gain takes it into account.
    candidate[1] -= 0.2 * p[1];
    // The bound grows with the square of parameter 5 at the last accepted step. Before any step q
    // is 0 and the bound is 1e-10; with the parameter at 0.2 it is about 4e-7.
    if (squares(delta) < (q + 1e-5) * 1e-5) return finish("small step", error);
    const double candidateError = errorAt(candidate);
    if (std::abs(error - candidateError) < (error + 1e-5) * 1e-5) return finish("stalled", error);
    double predicted = 0;
    // Dropped parameters have a zero delta, so using the full gradient adds nothing for them.
    for (int k = 0; k < kParameterCount; ++k) predicted += 0.5 * delta[k] * (lambda * delta[k] + fullGradient[k]);
    const double rho = (error - candidateError) / predicted;
    // The error did not fall. p, the normal matrix and the gradients stay as they are, and nu
    // doubles so that a run of rejections raises lambda ever faster.
    if (rho <= 0) {
      lambda *= nu;
      nu *= 2;
      fit.rejectionsBeforeAnyStep += fit.steps == 0;
      continue;
    }
    // Truncation makes the gain a whole number: 1.9 counts as 1, which is within 0.001 * 1000 but
    // not within 0.001 * 990. This rule and the next report the candidate's error while the
    // parameters stay at p.
    if (close && std::trunc(std::abs(error - candidateError)) <= 0.001 * n) return finish("tiny gain", candidateError);
    for (int k = 0; close && k < 5; ++k) {
      // Covers the first five parameters, not the last. Going from 0.09 to 0.12 is widening, and
      // with 400 matches the step then has to gain at least 40 to be taken.
      const bool widening = std::abs(candidate[k]) > 0.1 && std::abs(candidate[k]) - std::abs(p[k]) > 0.025;
      if (widening && error - candidateError < std::max(0.1 * candidateError, 0.1 * n))
        return finish("angle", candidateError);
    }
    // Set after both rules above, so the step that first gets close is never stopped by them; once
    // set, it stays. The division is in whole numbers: 61 matches give 40, not 40.67.
    if (!close) close = candidateError <= (2 * n) / 3;
    const double centred = 2 * rho - 1;
    // A rho of 0.5 leaves lambda alone, 0.1 multiplies it by 1.512, and 1 would give 0 but is held
    // at 0.3333.
    lambda *= std::max(1 - centred * centred * centred, 0.3333);
    p = candidate;
    ++fit.steps;
    // The residuals still belong to the candidate, which has just become p, so no new evaluation
    // is needed.
    linearise();
    q = p[5] * p[5];
    nu = 2;
    error = candidateError;
  }
  return finish("iterations", error);
}

// Each row turns the second camera and adds noise; most end next to one of the fit's thresholds, on either side.
struct NoisyTurn {
  sim::Vec3 rotation;
  double zoom;
  int count;
  double noise;
};

TEST(RectifyEstimator, FitFollowsItsDampingAndStops) {
  const NoisyTurn turns[] = {
      {{-0.00803, -0.21928, 0.18051}, 1.03131, 1000, 0.8093},  // a gain of 1 at 1000 matches is tiny
      {{-0.00267, -0.17286, -0.00339}, 0.97263, 990, 0.2513},  // one of 1 at 990 is not
      {{-0.14780, -0.07677, 0.04297}, 0.99178, 990, 0.8376},   // an angle of just over 0.1 that widens
      {{-0.23546, -0.03661, 0.00903}, 0.97750, 400, 0.2704},   // one of just under 0.1
      {{0.16480, -0.18226, -0.01364}, 1.01426, 400, 0.6032},   // an angle that widens by just over 0.025
      {{0.05396, 0.11693, 0.05783}, 1.03878, 990, 0.6868},     // two by 0.0230 and 0.0243, then a tiny gain
      {{0.12713, 0.10800, 0.09193}, 0.98116, 61, 0.3110},      // one by 0.0246, 1.6 % under
      {{-0.09100, 0.09975, 0.21100}, 1.01335, 61, 0.5372},     // one by 0.02507, 0.3 % over
      {{-0.02300, 0.19826, -0.12093}, 1.04138, 400, 0.5980},   // the second camera's roll widens
      {{-0.16246, 0.22287, 0.04049}, 1.03328, 990, 0.1006},    // a gain just above a tenth of the matches
      {{0.12661, -0.02122, -0.17140}, 1.03742, 1000, 0.2640},  // one just below
      {{0.07410, -0.17061, 0.20448}, 0.97889, 61, 0.3415},     // errors just above 40 = 2 * 61 / 3 in whole numbers
      {{0.10634, 0.06120, -0.13019}, 1.04598, 61, 0.3276},     // and just below 40
      {{0.02, 0, 0}, 1, 60, 0},                                // the target error is reached
      {{0.18124, -0.15713, 0.24819}, 0.97458, 61, 0.2643},     // a squared step 0.6 % above the small one, taken
      {{-0.04900, 0.12946, 0.15467}, 1.03826, 120, 0.7007},    // one 0.7 % below, that would have been taken
      // With equal focal lengths and heavy noise, the error flattens out before the steps become small.
      {{-0.12283, 0.15320, 0.24189}, 1, 61, 1.9952},  // a gain 1.4 % above the stalled one, taken
      {{0.15367, 0.15461, 0.13717}, 1, 61, 1.3376},   // one 1.5 % below, that would have been taken
  };
  std::vector<std::vector<RectMatch>> family;
  for (const NoisyTurn& turn : turns) {
    std::vector<RectMatch>& matches = family.emplace_back(matchesAfterTurning(turn.rotation, turn.zoom, turn.count));
    // Seeding inside the loop keeps the rows independent, so adding or moving one leaves the noise
    // of the others unchanged.
    std::mt19937 random(7);
    std::normal_distribution<double> spread(0, turn.noise);
    for (RectMatch& m : matches) {
      // The row is drawn before the column; swapping the two would give other noise and move the
      // rows off their thresholds.
      m.y2 += static_cast<float>(spread(random));
      m.x2 += static_cast<float>(spread(random));
    }
  }
  // Matches strewn far beyond the image, on which the first eight steps raise the error.
  family.push_back({{3315.625f, 1166.96289f, 3833.47412f, 1771.2605f},
                    {1292.65674f, 178.244385f, -2188.10986f, -1202.31714f},
                    {4504.17822f, 3350.37061f, -178.689941f, -489.872314f},
                    {158.473145f, 3373.44482f, 2547.76709f, -716.266724f},
                    {2330.56592f, -920.563782f, 4661.52246f, -1058.31824f},
                    {2112.96582f, 663.104004f, -477.169678f, 1959.93604f},
                    {-577.905273f, -197.299561f, -136.462402f, 762.218994f},
                    {1162.28125f, -1510.03247f, 2021.26562f, 2502.49268f}});

  std::map<std::string, int> stops;
  int rejectedFirst = 0;
  for (const std::vector<RectMatch>& matches : family) {
    const WrittenOutFit expected = fitAsWritten({matches, kView});
    RectifyEstimator estimator;
    estimator.data = {matches, kView};
    ASSERT_TRUE(levenbergMarquardt(estimator, 100, 0.1));
    // The comparison is exact, so the written-out fit must keep its order of sums and products, as
    // a mere regrouping could change the last bits.
    EXPECT_EQ(estimator.parameters, expected.parameters) << expected.stop << " after " << expected.steps;
    EXPECT_EQ(estimator.finalRms, expected.finalRms) << expected.stop << " after " << expected.steps;
    ++stops[expected.stop];
    rejectedFirst += expected.rejectionsBeforeAnyStep > 0;
  }
  // Guards the table itself: a changed row must not leave one of these rules without a case.
  for (const char* stop : {"tiny gain", "angle", "small step", "stalled", "iterations"}) {
    EXPECT_GT(stops[stop], 0) << stop;
  }
  // Only the strewn matches may begin with rejections.
  EXPECT_EQ(rejectedFirst, 1);
}

TEST(HomographyEstimate, RansacSeparatesOutliers) {
  std::vector<Point2d> first, second;
  std::vector<uint8_t> expected;
  for (const RectMatch& m : matchesAfterTurning({})) {
    // Every fourth pair is an outlier, starting with the first. The flag is pushed before the
    // point, so the size here is the pair's index.
    expected.push_back(first.size() % 4 != 0);
    first.push_back({m.x1, m.y1});
    // Inliers follow one affine rule for the row. The size has grown by now, so the outliers miss
    // it by 4, 8, 12 and so on up to 120 rows.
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
  // A group that counts reaches from 17 below its disparity to 16 above: 10 alone gives -7 to 26,
  // and a warped 10 and 40 act as 13 and 43 and give -4 to 59. Groups of two are ignored beside
  // one of three. Where no group is usable, as with two matches alone or with disparities of 5000,
  // the initial range comes back as -5 to 4.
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
    // All matches share the point (6, 3), so at most one seed cell is set, and x1 - x2 equals the
    // listed disparity.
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
  // The context is built from a calibration whose search range reads -60 to 20 after the failed
  // attempt below; thirteen matches must not range it anew.
  const OwnedRectifyContext context = CameraPair(400, 300).context(400);
  std::vector<RectMatch> matches = matchesAfterTurning({}, 1, 14);
  EXPECT_EQ(estimateFromMatches(*context, std::span(matches).first(13)), Status::kFailed);
  EXPECT_EQ(std::pair(context->search.minDisparity, context->search.maxDisparity), std::pair(-60, 20));
  EXPECT_EQ(estimateFromMatches(*context, matches), Status::kOk);
  EXPECT_FALSE(context->estimatePending);
}

// A fit that the estimator rejects fails the estimate, which then keeps the calibration and ranges over the matches.
TEST(HomographyEstimate, FailsOnARejectedFitAndKeepsTheCalibration) {
  const OwnedRectifyContext context = CameraPair(400, 300).context(400);
  std::vector<RectMatch> matches = matchesAfterTurning({0, 0, 0.12});  // a roll beyond what the fit trusts
  const auto [least, most] = std::minmax_element(
      matches.begin(), matches.end(), [](const RectMatch& a, const RectMatch& b) { return a.x1 - a.x2 < b.x1 - b.x2; });
  const float lowest = least->x1 - least->x2, highest = most->x1 - most->x2;
  testing::internal::CaptureStdout();
  const Status status = estimateFromMatches(*context, matches);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rotatin angle is too big, maybe error!\n");
  EXPECT_EQ(status, Status::kFailed);
  EXPECT_EQ(context->estimate.narrower, mat3Identity());
  EXPECT_EQ(context->estimate.wider, mat3Identity());
  EXPECT_LT(context->search.minDisparity, lowest);
  EXPECT_GT(context->search.maxDisparity, highest);
  EXPECT_NE(std::pair(context->search.minDisparity, context->search.maxDisparity), std::pair(-60, 20));
}

TEST(HomographyEstimate, MeasuresADifferenceOfScaleForEitherBaseline) {
  for (const int orientation : {0, 1}) {
    const OwnedRectifyContext context = CameraPair(400, 300).context(400, RectifyMode::kPerFrame, orientation);
    std::vector<RectMatch> matches = matchesAfterTurning({}, 1.02);
    if (orientation == 1) {
      // Swapping x and y turns the sideways baseline into a vertical one, so the same scale must
      // be found for orientation 1.
      for (RectMatch& m : matches) m = {m.y1, m.x1, m.y2, m.x2};
    }
    ASSERT_EQ(estimateFromMatches(*context, matches), Status::kOk);
    EXPECT_NEAR(context->estimate.ratioAcross, 1.02, 1e-4);
    EXPECT_EQ(context->estimate.wider, mat3Identity());
  }
}

TEST(HomographyEstimate, TemporalModeKeepsItsBestFit) {
  const OwnedRectifyContext context = CameraPair(400, 300).context(0, RectifyMode::kTemporal);
  std::vector<RectMatch> matches = matchesAfterTurning({0.01, 0, 0});
  ASSERT_EQ(estimateFromMatches(*context, matches), Status::kOk);
  EXPECT_FALSE(context->estimatePending);
  // Accepts 0.5 to 1.35: a fit error of at most 0.85 plus the 0.5 that an estimate adds to the
  // stored best.
  EXPECT_NEAR(context->bestError, 0.5 + 0.85 / 2, 0.85 / 2);
  const Mat3d best = context->estimate.wider;
  EXPECT_NE(best, mat3Identity());

  // No fit can beat zero, so the new matches succeed without replacing the homography. The stored
  // error still rises by 0.5, which makes an old best easier to beat later.
  context->bestError = 0;
  matches = matchesAfterTurning({-0.02, 0, 0});
  ASSERT_EQ(estimateFromMatches(*context, matches), Status::kOk);
  EXPECT_EQ(context->estimate.wider, best);
  EXPECT_EQ(context->bestError, 0.5f);

  testing::internal::CaptureStdout();
  EXPECT_EQ(estimateFromMatches(*context, std::span(matches).first(5)), Status::kFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Match Count = 5\n");
  EXPECT_EQ(context->estimate.wider, best);
}

}  // namespace
}  // namespace zelvorin::calib

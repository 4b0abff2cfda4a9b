/*
 * Follows matched point pairs on their way to a smooth motion grid: affine fits, consensus fits
 * that set the pairs' flags, a grid fit that averages the accepted pairs, and the steps that check
 * or move pairs and maps by that grid. A test typically creates a list with emptyList, fills it
 * from a known motion, runs one step and reads back the flags, model or grid. The list is the
 * state these steps share, and its `count` separates the pairs in use from spare room. Reference
 * formulas in the tests recompute the grid's weighted mean and its bilinear sample directly.
 */
#include <cmath>

#include "align/motion/grid_motion.h"
#include "align/motion/match_motion.h"
#include "align/motion/ransac.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::align {
namespace {

using test::TestImage;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
// Takes a reference point to its match: x' = a x + b y + tx and y' = c x + d y + ty, so the origin
// goes to (4, -3).
constexpr AffineModel kMotion{1.01, 0.02, -0.015, 0.99, 4, -3};

// Room for 5001 pairs covers the largest count tried, which ransacFitC has to refuse. A shift of 7
// makes grid cells of 128 pixels.
MatchList emptyList(int shift = 7) {
  MatchList list;
  EXPECT_EQ(createMatchList(kHeap, list, 5001, kWidth, kHeight, shift), Status::kOk);
  return list;
}

// A displacement is reference minus match, so a match 5 pixels to the right has a dispX of -5.
// Nothing checks the capacity here; the caller must keep `count` below the size the list was
// created with.
void addPair(MatchList& list, double x, double y, double dispX, double dispY, int32_t flag = kMatchAccepted) {
  const int i = list.count++;
  list.refX[i] = static_cast<float>(x);
  list.refY[i] = static_cast<float>(y);
  list.dispX[i] = static_cast<float>(dispX);
  list.dispY[i] = static_cast<float>(dispY);
  list.matchX[i] = static_cast<float>(x - dispX);
  list.matchY[i] = static_cast<float>(y - dispY);
  list.matchFlags[i] = flag;
}

// Picks the last pair of each period, such as 9, 19 and 29 for a period of 10. A period of 0 means
// no outliers, and testing it first avoids a division by zero.
bool isOutlier(int i, int period) { return period > 0 && i % period == period - 1; }

// Adds scattered pairs that follow `motion`, but for one in `outlierPeriod`, which is 10 to 50 pixels off.
void addPairs(MatchList& list, int count, const AffineModel& motion, double noise = 0, int outlierPeriod = 0) {
  // Seeding from the current count makes runs repeatable, yet gives a second batch in the same
  // list other points than the first.
  std::mt19937 random(list.count + 1);
  // The generator yields 32 random bits, so scaling by 2^-32 gives a fraction in [0, 1).
  const auto between = [&](double low, double high) { return low + (high - low) * std::ldexp(random(), -32); };
  std::normal_distribution<double> error;
  for (int i = 0; i < count; ++i) {
    const double x = between(0, kWidth - 1);
    const double y = between(0, kHeight - 1);
    const double miss = isOutlier(i, outlierPeriod) ? between(10, 50) : 0;
    const double angle = between(0, 6.28);
    const double matchX = motion.a * x + motion.b * y + motion.tx + noise * error(random) + miss * std::cos(angle);
    const double matchY = motion.c * x + motion.d * y + motion.ty + noise * error(random) + miss * std::sin(angle);
    addPair(list, x, y, x - matchX, y - matchY);
  }
}

PointPairs pairsOf(const MatchList& list) {
  // Hands over pointers into the list and its present count, so the list must outlive the result
  // and pairs added later are not seen through it.
  return {list.refX.data(), list.refY.data(), list.matchX.data(), list.matchY.data(), list.count};
}

int countFlags(const MatchList& list, int32_t flag) {
  // Stops at `count`, because the flag array spans the whole capacity.
  return static_cast<int>(std::count(list.matchFlags.begin(), list.matchFlags.begin() + list.count, flag));
}

TEST(MatchList, CopiesOnlyIntoRoomAndAppliesTheBackwardCheck) {
  MatchList list = emptyList();
  for (int32_t flag : {kMatchAccepted, kMatchUndecided, kMatchUndecided}) addPair(list, 1, 2, 3, 4, flag);
  list.backFlags[0] = list.backFlags[1] = kMatchRejected;
  list.minEig[2] = 0.5f;

  MatchList copy;
  ASSERT_EQ(createMatchList(kHeap, copy, 2, kWidth, kHeight, 5), Status::kOk);
  EXPECT_EQ(copyMatchList(copy, list), Status::kBadArgument);
  ASSERT_EQ(createMatchList(kHeap, copy, 3, kWidth, kHeight, 5), Status::kOk);
  ASSERT_EQ(copyMatchList(copy, list), Status::kOk);
  resetMatchFlags(copy);
  // The rejected backward flag turns the undecided second pair into -1 but leaves the accepted
  // first one at 1. The third was given no such flag and stays 0.
  EXPECT_EQ(std::vector(copy.matchFlags.begin(), copy.matchFlags.end()), (std::vector{1, -1, 0}));
  EXPECT_EQ(copy.minEig[2], 0.5f);
  // The copy keeps the grid it was created with: 1000 pixels take 32 cells of 32 pixels, hence 33
  // vertices, whatever the source's shift of 7 gives.
  EXPECT_EQ(copy.gridCols, 33);
}

TEST(AffineFit, RecoversAMotionAndFallsBackOnCollinearPoints) {
  MatchList list = emptyList();
  addPairs(list, 20, kMotion);
  AffineModel model;
  ASSERT_EQ(fitAffineLeastSquares(pairsOf(list), model), Status::kOk);
  EXPECT_NEAR(model.b, kMotion.b, 1e-6);
  EXPECT_NEAR(model.c, kMotion.c, 1e-6);
  EXPECT_NEAR(model.ty, kMotion.ty, 1e-3);

  list.count = 0;
  // These points all lie on y = 2x, which leaves the affine terms undetermined. The fit reports
  // this but still writes a usable model, the plain shift x' = x + 5.
  for (int i = 0; i < 4; ++i) addPair(list, i, 2 * i, -5, 0);
  EXPECT_EQ(fitAffineLeastSquares(pairsOf(list), model), Status::kUnsupported);
  EXPECT_EQ(model.a, 1);
  EXPECT_EQ(model.tx, 5);
}

TEST(AffineFit, CallsAFlatSetDegenerateBelowItsLimit) {
  // Corners of a rectangle 1 by h have the determinant h^2 / 16.
  for (auto [determinant, status] : {std::pair{1.02e-12, Status::kOk}, {0.98e-12, Status::kUnsupported}}) {
    MatchList list = emptyList();
    // Inverts the formula above: 1.02e-12 needs a height of about 4.04e-6. The variances are 1/4
    // across and h^2 / 4 down, with no covariance.
    const double height = std::sqrt(16 * determinant);
    for (int corner = 0; corner < 4; ++corner) addPair(list, corner % 2, corner / 2 * height, -5, 0);
    AffineModel model;
    EXPECT_EQ(fitAffineLeastSquares(pairsOf(list), model), status) << determinant;
    // The corners are moved by a pure shift, so tx is 5 whether the full fit or the fallback
    // produced the model.
    EXPECT_NEAR(model.tx, 5, 1e-6);
  }
}

TEST(Ransac, SeparatesInliersFromOutliers) {
  for (auto [fit, outlierPeriod] : {std::pair{&ransacFitA, 10}, {&ransacFitB, 4}, {&ransacFitC, 4}}) {
    MatchList list = emptyList();
    addPairs(list, 300, kMotion, 0.2, outlierPeriod);
    addPair(list, 5, 5, 0, 0, kMatchRejected);
    AffineModel inverse;
    ASSERT_EQ(fit(pairsOf(list), list.matchFlags, inverse), Status::kOk);
    for (int i = outlierPeriod - 1; i < 300; i += outlierPeriod) EXPECT_EQ(list.matchFlags[i], kMatchUndecided);
    // Noise may push a few good pairs out of tolerance, so 5 per cent may be lost. With one
    // outlier in 4 there are 225 good pairs, and at least 214 must be accepted.
    EXPECT_GE(countFlags(list, kMatchAccepted), 0.95 * (300 - 300 / outlierPeriod));
    EXPECT_EQ(list.matchFlags[300], kMatchRejected);
    // The fits return the motion from match back to reference. kMotion sends the origin to (4,
    // -3), so the result has to bring that point back to x = 0.
    EXPECT_NEAR(inverse.a * kMotion.tx + inverse.b * kMotion.ty + inverse.tx, 0, 0.2);
  }
}

TEST(Ransac, LeavesTheFlagsAloneWithoutAConsensus) {
  struct Case {
    decltype(&ransacFitA) fit;
    int count;
    Status status;
  };
  // A scores every fourth pair and needs eight of them.
  for (auto [fit, count, status] :
       {Case{ransacFitA, 4, Status::kBadArgument}, Case{ransacFitC, 5001, Status::kBadArgument},
        Case{ransacFitB, 5000, Status::kOk}, Case{ransacFitB, 7, Status::kUnsupported},
        Case{ransacFitA, 29, Status::kUnsupported}, Case{ransacFitA, 30, Status::kOk}}) {
    MatchList list = emptyList();
    addPairs(list, count, kMotion);
    AffineModel model;
    EXPECT_EQ(fit(pairsOf(list), list.matchFlags, model), status) << count;
    // The pairs start out accepted and follow the motion exactly, so the full count is right both
    // after a success and after a failure that must not touch the flags.
    EXPECT_EQ(countFlags(list, kMatchAccepted), count);
  }

  MatchList samePoint = emptyList();
  // Fifty copies of one point are numerous enough, but no three of them span the area an affine
  // model needs.
  for (int i = 0; i < 50; ++i) addPair(samePoint, 8, 8, 1, 1);
  AffineModel model;
  EXPECT_EQ(ransacFitB(pairsOf(samePoint), samePoint.matchFlags, model), Status::kUnsupported);
}

TEST(Ransac, CsToleranceFollowsTheLargestEarlyDisplacement) {
  for (auto [largest, flag] : {std::pair{80, kMatchUndecided}, {400, kMatchAccepted}}) {
    MatchList list = emptyList();
    // This pair is rejected, yet its displacement still sets the tolerance: with 80 a miss of 5
    // pixels is too much, with 400 it passes.
    addPair(list, 500, 300, largest, 0, kMatchRejected);
    addPairs(list, 100, {.tx = 2});
    // A tx of 2 means a displacement of -2, which is why 3 misses by 5. The pair gets index 101,
    // after the large one and the hundred regular ones.
    addPair(list, 500, 300, 3, 0);  // 5 pixels off
    AffineModel model;
    ASSERT_EQ(ransacFitC(pairsOf(list), list.matchFlags, model), Status::kOk);
    EXPECT_EQ(list.matchFlags[101], flag);
  }
}

// The weighted mean at one vertex, summed directly over the matches. The guide has half the frame's size.
double expectedMotionX(const MatchList& list, const GridFitSettings& settings, int x, int y) {
  const Plane<const uint8_t> guide = settings.guideImage;
  const auto levelAt = [&](double frameX, double frameY) {
    return guide.at(std::clamp(static_cast<int>(frameX / 2), 0, guide.width - 1),
                    std::clamp(static_cast<int>(frameY / 2), 0, guide.height - 1));
  };
  // A match counts for vertices up to two 128-pixel cells away, the lower end excluded. One at 300
  // reaches vertices above 44 and up to 556, that is 128, 256, 384 and 512.
  const auto reaches = [](float position, int vertex) {
    return vertex > static_cast<int>(position) - 256 && vertex <= static_cast<int>(position) + 256;
  };
  double weights = 0;
  double sum = 0;
  int heard = 0;
  for (int i = 0; i < list.count; ++i) {
    if (list.matchFlags[i] != kMatchAccepted) continue;
    // Reference minus displacement is the match's position, and distances are taken from there,
    // not from the reference point.
    const float pairX = list.refX[i] - list.dispX[i];
    const float pairY = list.refY[i] - list.dispY[i];
    // `heard` rises only for a match that reaches the vertex on both axes, and from the 700th on
    // they are dropped. So the first 699 in list order count, and reordering the list would change
    // the mean.
    if (settings.mode == GridFitMode::kCellLists && !(reaches(pairX, x) && reaches(pairY, y) && ++heard < 700))
      continue;
    // With a limit of 20, a level difference of 20 halves the weight and one of 40 or more removes
    // it. The 128 in the divisor keeps the weight finite for a match lying on the vertex.
    const double unlikeness = std::abs(levelAt(x, y) - levelAt(pairX, pairY)) / (2.0 * settings.intensityLimit);
    const double weight = std::max(0.0, 1 - unlikeness) / (std::pow(x - pairX, 2) + std::pow(y - pairY, 2) + 128);
    weights += weight;
    sum += weight * list.dispX[i];
  }
  return weights > 0 ? sum / weights : 0;
}

TEST(GridFit, IsTheMeanWeightedByDistanceAndLikeness) {
  const TestImage guide = test::randomImage(kWidth / 2, kHeight / 2, 1);
  for (GridFitMode mode : {GridFitMode::kAllPoints, GridFitMode::kCellLists}) {
    MatchList list = emptyList();
    addPairs(list, 2403, kMotion, 1);  // enough to fill the central vertices' lists
    list.matchFlags[7] = kMatchUndecided;
    // Vertices past the frame, such as column 8 at x = 1024, must still hold this marker
    // afterwards.
    fillPlane(list.gridDX.view(), 77);
    const GridFitSettings settings{kWidth, kHeight, guide->luma(), 20, mode};
    ASSERT_EQ(fitGridMotion(kHeap, list, settings), Status::kOk);
    for (int row = 0; row < list.gridRows; ++row) {
      for (int column = 0; column < list.gridCols; ++column) {
        const bool inside = column * 128 < kWidth && row * 128 < kHeight;
        EXPECT_NEAR(list.gridDX.row(row)[column],
                    inside ? expectedMotionX(list, settings, column * 128, row * 128) : 77, 1e-4);
      }
    }
  }
}

TEST(GridFit, StillFillsTheGridFromImplausiblePairs) {
  TestImage guide(50, 35);
  guide.fill(90);
  struct Case {
    int count;
    float dispY;
    Status status;
  };
  // A displacement of 70, a tenth of the frame's height, still passes and 71 does not. The failing
  // cases must replace the 77 as well, with the pairs' common displacement, or with 0 when there
  // are no pairs.
  for (auto [count, dispY, status] : {Case{0, 0, Status::kUnsupported}, Case{3, 2, Status::kUnsupported},
                                      Case{40, 71, Status::kUnsupported}, Case{40, -70, Status::kOk}}) {
    MatchList list = emptyList();
    for (int i = 0; i < count; ++i) addPair(list, 25 * i, 17 * i, 0, dispY);
    fillPlane(list.gridDY.view(), 77);
    EXPECT_EQ(fitGridMotion(kHeap, list, {kWidth, kHeight, guide->luma(), 10}), status) << count;
    EXPECT_NEAR(list.gridDY.row(2)[3], dispY, 1e-4);
  }
}

// A grid that holds x / 128 across and y / 64 down, which bilinear sampling reproduces.
MatchList listWithRampGrid() {
  MatchList list = emptyList();
  for (int row = 0; row < list.gridRows; ++row) {
    for (int column = 0; column < list.gridCols; ++column) {
      // Column c stands at x = 128 c and row r at y = 128 r, so y / 64 comes to 2 r.
      list.gridDX.row(row)[column] = static_cast<float>(column);
      list.gridDY.row(row)[column] = static_cast<float>(2 * row);
    }
  }
  return list;
}

TEST(GridMotion, ReadmitsAndMovesPairs) {
  MatchList list = listWithRampGrid();
  // At (192, 96) the grid holds 1.5 on both axes. A miss of 1.99 is readmitted and one of exactly
  // 2 is not; the rejected pair is passed over although it fits. The second pair and the one far
  // outside the grid make up the count of 2.
  addPair(list, 192, 96, 1.5 + 1.99, 1.5, kMatchUndecided);
  addPair(list, 192, 96, 1.5, 1.5 - 2, kMatchUndecided);
  addPair(list, 192, 96, 1.5, 1.5, kMatchRejected);
  addPair(list, 1e30, -1e30, 0, 0, kMatchUndecided);
  EXPECT_EQ(countGridOutliers(list), 2);
  EXPECT_EQ(countFlags(list, kMatchAccepted), 1);

  addPair(list, 191.6, 96.25, 0, 0);  // sampled at a whole x, but at the exact y
  applyGridMotion(list);
  EXPECT_FLOAT_EQ(list.matchX[4], 191.6f + 1.5f);
  EXPECT_FLOAT_EQ(list.matchY[4], 96.25f + 96.25f / 64);
  // A rejected pair is not moved and keeps the match that addPair stored, 192 - 1.5.
  EXPECT_EQ(list.matchX[2], 190.5f);
}

// The grid's bilinear sample as its rules read: the cell of the nearest whole point, the fraction down from y itself
// and the fraction across from the whole x.
float sampleByTheRules(Plane<const float> grid, int shift, float x, float y) {
  const auto nearest = [](float value) { return static_cast<int>(value < 0 ? value - 0.5f : value + 0.5f); };
  const int cellSize = 1 << shift;
  const int cy = nearest(y) >> shift, cx = nearest(x) >> shift;
  // This fraction can leave [0, 1]: y = 127.7 rounds to 128 and falls in cell 1, where it lies at
  // -0.3 / 128 and extrapolates slightly.
  const float fy = (y - static_cast<float>(cy * cellSize)) / static_cast<float>(cellSize);
  const float fx = static_cast<float>(nearest(x) - cx * cellSize) / static_cast<float>(cellSize);
  const float left = grid.at(cx, cy) + fy * (grid.at(cx, cy + 1) - grid.at(cx, cy));
  const float right = grid.at(cx + 1, cy) + fy * (grid.at(cx + 1, cy + 1) - grid.at(cx + 1, cy));
  return left + fx * (right - left);
}

TEST(GridMotion, PicksTheCellByRoundingToMoveAndByTruncatingToCheck) {
  MatchList list = emptyList();
  std::mt19937 random(9);
  std::uniform_real_distribution<float> motion(-3, 3);
  for (int row = 0; row < list.gridRows; ++row) {
    for (int column = 0; column < list.gridCols; ++column) {
      // Random values expose a wrong cell or fraction. A ramp would hide it, since its
      // neighbouring cells continue the same plane.
      list.gridDX.row(row)[column] = motion(random);
      list.gridDY.row(row)[column] = motion(random);
    }
  }
  // Half a pixel either side of the cell edges, where the nearest whole point picks the cell.
  std::vector<std::pair<float, float>> points;
  for (float offset : {-0.6f, -0.4f, 0.3f}) {
    // Opposite offsets make the axes choose differently: at the first edge, -0.6 gives x = 127.4
    // in cell 0 and y = 128.6 in cell 1.
    for (int edge = 1; edge < 5; ++edge) points.emplace_back(128 * edge + offset, 128 * edge - offset);
  }
  for (auto [x, y] : points) addPair(list, x, y, 0, 0);
  applyGridMotion(list);
  for (int i = 0; i < list.count; ++i) {
    auto [x, y] = points[i];
    EXPECT_NEAR(list.matchX[i], x + sampleByTheRules(list.gridDX.view(), 7, x, y), 1e-4) << x << ", " << y;
    EXPECT_NEAR(list.matchY[i], y + sampleByTheRules(list.gridDY.view(), 7, x, y), 1e-4) << x << ", " << y;
  }
  // The check of undecided pairs truncates to pick the cell, and takes both fractions from the point itself.
  const auto agreedValue = [&](const PlaneBuffer<float>& grid, float x, float y) {
    const float side = 128;
    // Here x = 127.6 stays in cell 0 at 127.6 / 128 of its width, whereas rounding would put it at
    // the start of cell 1.
    const int cx = static_cast<int>(x) >> 7, cy = static_cast<int>(y) >> 7;
    const float fx = x - cx * side, fy = y - cy * side;
    const float left = grid.row(cy)[cx] * side + (grid.row(cy + 1)[cx] - grid.row(cy)[cx]) * fy;
    const float right = grid.row(cy)[cx + 1] * side + (grid.row(cy + 1)[cx + 1] - grid.row(cy)[cx + 1]) * fy;
    return (left * side + fx * (right - left)) / side / side;
  };
  const int checked = list.count;
  for (auto [x, y] : points) {
    // Lying just inside the limit of 2, these pairs leave the sample an error of only 0.001 before
    // one of them is turned down. Both signs are tried on both axes.
    for (float off : {1.999f, -1.999f}) {
      addPair(list, x, y, agreedValue(list.gridDX, x, y) + off, agreedValue(list.gridDY, x, y) - off, kMatchUndecided);
    }
  }
  EXPECT_EQ(countGridOutliers(list), 0);
  EXPECT_EQ(countFlags(list, kMatchAccepted), list.count);
  list.count = checked;

  // A map of 3.3 frame pixels a cell across and 2.9 down samples between whole pixels along both.
  PlaneBuffer<float> mapX, mapY;
  ASSERT_EQ(mapX.assign(300, 240, 0), Status::kOk);
  ASSERT_EQ(mapY.assign(300, 240, 0), Status::kOk);
  // The maps start at 0, so they end up holding minus the sample, divided by the frame pixels per
  // map cell to bring it into map units.
  subtractGridMotion({0, 0, 990, 696}, mapX.view(), mapY.view(), list);
  const float sx = 990.0f / 300, sy = 696.0f / 240;
  for (int y = 0; y < 240; y += 7) {
    for (int x = 0; x < 300; x += 5) {
      ASSERT_NEAR(mapX.row(y)[x], -sampleByTheRules(list.gridDX.view(), 7, sx * x, sy * y) / sx, 1e-4) << x << " " << y;
      ASSERT_NEAR(mapY.row(y)[x], -sampleByTheRules(list.gridDY.view(), 7, sx * x, sy * y) / sy, 1e-4) << x << " " << y;
    }
  }
}

TEST(GridMotion, IsSubtractedFromMapsInTheirOwnUnits) {
  const MatchList list = listWithRampGrid();
  // A height of 175 means 700 / 175 = 4 frame pixels a row, next to 1000 / 500 = 2 a column. A map
  // of 63 rows is left as it was.
  for (int height : {175, 63}) {
    PlaneBuffer<float> mapX, mapY;
    ASSERT_EQ(mapX.assign(500, height, 1), Status::kOk);
    ASSERT_EQ(mapY.assign(500, height, 1), Status::kOk);
    // The region starts at (30, 40), but the grid is sampled from the region's own corner. Map
    // column 128 is 256 pixels in, where the grid holds 2; that is 1 in map units, so the map goes
    // from 1 to 0.
    subtractGridMotion({30, 40, 30 + kWidth, 40 + kHeight}, mapX.view(), mapY.view(), list);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < 500; ++x) {
        ASSERT_NEAR(mapX.row(y)[x], height < 64 ? 1 : 1 - x / 128.0, 1e-5);
        ASSERT_NEAR(mapY.row(y)[x], height < 64 ? 1 : 1 - y / 64.0, 1e-5);
      }
    }
  }
}

TEST(MatchMotion, KeepsTwoMotionsInsideTheRegion) {
  TestImage guide(50, 35);
  guide.fill(90);
  const PlanarImage working{ZQ_COLOR_FMT_GRAY, kWidth, kHeight};
  // The right edge is exclusive, so a pair at x = 999 lies outside.
  const ImageRect region{0, 0, kWidth - 1, kHeight};
  for (auto fit : {fitMatchMotionA, fitMatchMotionB}) {
    for (int spread : {10, 11}) {
      MatchList list = emptyList();
      // The checks below rely on this order: 0 to 599 follow the main motion, 600 to 639 the
      // second, 640 is a stray, 641 lies outside the region, and 642 agrees with the grid but
      // starts undecided.
      addPairs(list, 600, {.tx = -3});
      addPairs(list, 40, {.tx = -3, .ty = 9});
      addPair(list, 400, 300, -12, 0);
      addPair(list, kWidth - 1, 300, 30, 0, kMatchRejected);
      addPair(list, 400, 300, 3, 0, kMatchUndecided);
      ASSERT_EQ(fit({kHeap, guide->luma(), spread, 0, 10}, list, working, &region), Status::kOk);

      // The grid readmits only in a flat scene.
      EXPECT_EQ(list.matchFlags[642], spread <= 10 ? kMatchAccepted : kMatchUndecided);
      // Cuts off pair 642, whose flag depends on `spread`, so that the same total of 600 + 40
      // holds for both values.
      list.count = 642;
      EXPECT_EQ(countFlags(list, kMatchAccepted), 640);
      EXPECT_EQ(list.matchFlags[640], kMatchUndecided);
      EXPECT_EQ(list.matchFlags[641], kMatchUndecided);
      // Both motions have a displacement of 3 across, so the mean is 3 only if the pairs at 640
      // and 641, with -12 and 30, were kept out.
      EXPECT_NEAR(list.gridDX.row(2)[3], 3, 1e-4);
    }
  }
}

TEST(MatchMotion, ReportsEveryFailedAllocation) {
  // Built once outside the callback, while the list is created anew inside it so that no run
  // starts from what a failed one left behind.
  const TestImage guide = test::randomImage(50, 35, 2);
  test::failEachAllocation([&](const test::AllocationFault& fault) {
    MatchList list;
    Status status = createMatchList(kHeap, list, 60, kWidth, kHeight, 7);
    // Pairs are added only once the list's arrays exist, and 60 of them fill it exactly.
    if (!failed(status)) {
      addPairs(list, 60, kMotion);
      status = fitMatchMotionB({kHeap, guide->luma()}, list, {ZQ_COLOR_FMT_GRAY, kWidth, kHeight}, nullptr);
    }
    // A run that the fault did not strike must succeed, so an unrelated failure cannot pass for a
    // handled one.
    EXPECT_EQ(status, fault.struck() ? Status::kOutOfMemory : Status::kOk);
  });
}

}  // namespace
}  // namespace zelvorin::align

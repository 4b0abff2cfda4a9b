/*
 * Compares the FAST detector and the corner grid built on it with a slow reference that follows
 * the definition literally. Random images test whole result lists, including their order, while
 * small hand-made images pin down scores, spacing and quotas. The helpers pass in a list that
 * already holds one element, so a detector that appended instead of replacing would fail.
 */
#include <map>

#include "qel/features/fast.h"
#include "qel/features/gftt.h"
#include "tests/qel/mat_support.h"

namespace zelvorin::qel {
namespace {

// The segment test: a run of nine pixels brighter or darker than the centre, found by walking the 16-pixel circle
// twice.
bool isCorner(const Mat& image, int x, int y, int threshold) {
  // The sine is the same table read four places on: k = 0 gives the offset (3, 0) and k = 4 gives
  // (0, -3).
  constexpr int kCosine[] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};
  if (!Rect{x - 3, y - 3, 7, 7}.inSize(image.cols, image.rows)) return false;
  for (const int sign : {-1, 1}) {
    // The second lap counts runs that cross from position 15 back to 0.
    for (int k = 0, run = 0; k < 32; ++k) {
      const int difference = image.ptr(y + kCosine[(k + 4) % 16])[x + kCosine[k % 16]] - image.ptr(y)[x];
      run = sign * difference > threshold ? run + 1 : 0;
      if (run == 9) return true;
    }
  }
  return false;
}

// The score is the highest threshold at which the pixel is still a corner, found by raising the
// threshold until the test fails. A dot of 110 on a ground of 10 differs by 100, and as the test
// is strict it scores 99. Without suppression the scores stay 0.
Vector<FastKeyPoint> bruteForceCorners(const Mat& image, int threshold, bool nonmax) {
  const Mat scores = generateMat<int32_t>(image.size(), [&](int x, int y) {
    int passed = 0;
    for (int t = threshold; nonmax && isCorner(image, x, y, t); ++t) passed = t;
    return passed;
  });
  Vector<FastKeyPoint> corners;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      if (!isCorner(image, x, y, threshold)) continue;
      const int score = scores.ptr<int32_t>(y)[x];
      int beaten = 0;
      // The centre is compared with itself at k = 4 and adds nothing, so 8 means strictly above
      // all neighbours, and two equal neighbours suppress each other. Corners lie at least 3
      // pixels inside, so the reads stay within the image.
      for (int k = 0; k < 9; ++k) beaten += score > scores.ptr<int32_t>(y + k / 3 - 1)[x + k % 3 - 1];
      if (!nonmax || beaten == 8) corners.push_back({x, y, score});
    }
  }
  return corners;
}

Vector<FastKeyPoint> detect(const Mat& image, FastDetector detector) {
  // The offsets depend on the row step, so they are made anew for each image.
  makeOffsets(detector, image.step);
  Vector<FastKeyPoint> corners(1);
  detectFastCorners(detector, image, corners);
  return corners;
}

TEST(Fast, MatchesTheSegmentTest) {
  // The first two sizes are too small for the circle, and the next two leave a single column or
  // row of centres.
  for (const Size size : {Size{6, 9}, Size{9, 6}, Size{7, 40}, Size{40, 7}, Size{64, 20}, Size{107, 21}}) {
    const Mat image = randomMat<uint8_t>(size);
    // A negative threshold counts as 0, and 300 is more than two bytes can differ.
    for (const int threshold : {-4, 20, 70, 300}) {
      for (const bool nonmax : {false, true}) {
        EXPECT_EQ(detect(image, {.threshold = threshold, .nonmax = nonmax}),
                  bruteForceCorners(image, std::max(threshold, 0), nonmax))
            << size.width << ", threshold " << threshold;
      }
    }
  }
}

TEST(Fast, SmallCirclesFindADotButTakeTheLargePreTest) {
  Mat image(9, 9, k8U);
  for (const auto type : {FastDetector::kCircle8, FastDetector::kCircle12}) {
    image.fillBytes(10);
    image.ptr(4)[4] = 110;
    EXPECT_EQ(detect(image, {.type = type, .threshold = 20}), (Vector<FastKeyPoint>{{4, 4, 99}}));
  }
  // Seven of eight would do for a run, but the pre-test pairs each pixel of this circle with itself.
  image.ptr(5)[4] = 110;
  EXPECT_TRUE(detect(image, {.type = FastDetector::kCircle8, .threshold = 20, .nonmax = false}).empty());
}

Vector<Point2f> gridCorners(const Mat& image, int maxCorners, Rect roi, Size cell, int minDistance, int border) {
  Vector<Point2f> corners(1);
  goodFeaturesToTrack_(corners, maxCorners, image, roi, cell, 20, minDistance, border);
  return corners;
}

TEST(CornerGrid, FillsEachCellToItsQuotaInOrder) {
  const Mat image = randomMat<uint8_t>({332, 224});  // 300 x 192 within the border, which is several stripes
  std::map<int, int> countByCell;
  int previousCell = 0;
  for (const Point2f corner : gridCorners(image, 150, {}, {64, 64}, 5, 16)) {
    const int x = static_cast<int>(corner.x);
    const int y = static_cast<int>(corner.y);
    EXPECT_TRUE(isCorner(image, x, y, 20));
    // The 300 pixels make four columns of 64 and a last one of 44, so a row has five cells. The
    // last column's quota is 150 * 44 * 64 / (300 * 192) = 7.3, cut to 7.
    const int cell = (y - 16) / 64 * 5 + (x - 16) / 64;
    EXPECT_GE(cell, std::exchange(previousCell, cell));
    ++countByCell[cell];
  }
  EXPECT_EQ(countByCell.size(), 15u);
  for (const auto& [cell, count] : countByCell) EXPECT_EQ(count, cell % 5 == 4 ? 7 : 10);  // of 7.3 and 10.7
}

TEST(CornerGrid, StrengthCountsOnlyWhenACellIsOverItsQuota) {
  Mat image(42, 42, k8U);
  image.fillBytes(0);
  image.ptr(10)[10] = 100;
  image.ptr(14)[13] = 200;  // exactly 5 from the first
  image.ptr(20)[30] = 150;
  image.ptr(30)[20] = 150;
  image.ptr(30)[3] = 250;  // too near the cell's edge
  using Points = Vector<Point2f>;
  // Four candidates do not exceed a quota of 4, so scan order decides: (10, 10) stays, and the
  // stronger (13, 14) is dropped because its distance must be more than 5.
  EXPECT_EQ(gridCorners(image, 4, {}, {64, 64}, 5, 0), (Points{{10, 10}, {30, 20}, {20, 30}}));
  EXPECT_EQ(gridCorners(image, 4, {}, {64, 64}, 4, 0).size(), 4u);
  // With a quota of 2 the strongest come first, so now (13, 14) displaces (10, 10).
  EXPECT_EQ(gridCorners(image, 2, {}, {64, 64}, 5, 0), (Points{{13, 14}, {30, 20}}));
  // The rectangle starts at (15, 25), which leaves only (20, 30), and its huge extent must be
  // clipped without overflow.
  EXPECT_EQ(gridCorners(image, 9, {15, 25, INT32_MAX, INT32_MAX}, {INT32_MAX, 64}, 5, 0), (Points{{20, 30}}));
  EXPECT_TRUE(gridCorners(image, -1, {}, {64, 64}, 5, 0).empty());
  // A border of 21 on both sides uses up all 42 pixels.
  EXPECT_TRUE(gridCorners(image, 4, {}, {64, 64}, 5, 21).empty());
  EXPECT_TRUE(gridCorners(Mat(1, 1, k8U), 4, {}, {64, 64}, 5, 0).empty());
}

TEST(CornerDeathTest, RefusesSenselessSettings) {
  const Mat image(9, 9, k8U);
  EXPECT_DEATH(gridCorners(image, 1, {}, {8, 8}, 0, 0), "min_distance > 0, at goodFeaturesToTrack_:src/qel/gftt:");
  EXPECT_DEATH(gridCorners(image, 1, {}, {-8, -8}, 1, 0), "!block_sz.empty");
  EXPECT_DEATH(detect(image, {.type = FastDetector::Type{3}}), "pixel && offsets, at makeOffsets:src/qel/fast:");
}

}  // namespace
}  // namespace zelvorin::qel

/*
 * Checks the mask filters and the byte arithmetic against values worked out in the tests
 * themselves. The rank filters, the box mean and the rethresholding run on random matrices and
 * must agree byte for byte with a direct loop over each window, while the edge and arithmetic
 * tests compare short rows of literal numbers. The filters change the matrix they are given, so an
 * expected result is taken before the call, or the filter gets a fresh copy.
 */
#include "facemask/ops/morphology/morphology.h"

#include "facemask/ops/arithmetic.h"
#include "tests/facemask/ops/masks.h"

namespace zelvorin::facemask {
namespace {

enum Extreme { kLargest, kSmallest };

// Pixels outside `area` are copied, and windows are clipped to the mask.
OwnedMatrix plainFilter(const OwnedMatrix& mask, Extreme extreme, bool cross, int radius, const ImageRect& area) {
  OwnedMatrix result = copyOf(mask);
  forEachPixel(area, [&](int x, int y) {
    // Windows are read from `mask` while only `result` changes, so a pixel that is already
    // filtered never feeds its neighbours.
    forEachPixel(clipTo({x - radius, y - radius, x + radius + 1, y + radius + 1}, mask->bounds()), [&](int u, int v) {
      uint8_t& best = result->row(y)[x];
      // For kSmallest the comparison also holds when both values are equal, which rewrites the
      // same value without effect.
      if ((!cross || u == x || v == y) && (mask->row(v)[u] > best) == (extreme == kLargest)) best = mask->row(v)[u];
    });
  });
  return result;
}

TEST(MaskMorphology, RankFiltersMatchBruteForce) {
  // {5, 12, 2} leaves an inner rectangle one column wide and {4, 4, 2} an empty one from 2 to 2,
  // where the filters must leave the mask as it was.
  for (const auto& [width, height, r] :
       {std::array{19, 13, 1}, {23, 17, 3}, {9, 7, 0}, {5, 12, 2}, {4, 4, 2}, {1, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height << ", radius " << r);
    const OwnedMatrix source = randomBytes(width, height, width);
    const ImageRect inner = {r, r, width - r, height - r};
    const auto check = [&](const OwnedMatrix& expected, auto filter) {
      const OwnedMatrix mask = copyOf(source);
      RegionMask region = regionOver(mask, {});
      EXPECT_EQ(filter(mask.get(), region), kOk);
      return planesMatch(mask->plane(), expected->plane());
    };
    const int radius = r;
    const OwnedMatrix dilated = plainFilter(source, kLargest, true, r, inner);
    EXPECT_TRUE(check(dilated, [&](auto* mask, auto&) { return dilateMatrixCross(kHeap, mask, radius); }));
    EXPECT_TRUE(check(plainFilter(source, kSmallest, true, r, inner),
                      [&](auto* mask, auto&) { return erodeMatrixCross(kHeap, mask, radius); }));
    // This closing erodes by half the radius it dilated by: radius 3 is undone by 1, and radius 1
    // by 0, which leaves the plain dilation. The region variant below erodes by the full radius.
    EXPECT_TRUE(check(plainFilter(dilated, kSmallest, true, r / 2, inner),
                      [&](auto* mask, auto&) { return closeMatrixCross(kHeap, mask, radius); }));
    EXPECT_TRUE(check(plainFilter(dilated, kSmallest, true, r, inner),
                      [&](auto*, auto& region) { return closeRegionMaskCross(kHeap, &region, radius); }));
    // The box dilation stops one column and one row earlier than the erosion below. In the 19 x 13
    // case with radius 1 it changes columns 1 to 16, the erosion 1 to 17. Their last arguments, 3
    // and 2, both stand for a window of 3 x 3.
    EXPECT_TRUE(check(plainFilter(source, kLargest, false, r, {r, r, width - r - 1, height - r - 1}),
                      [&](auto*, auto& region) { return dilateRegionMask(kHeap, region, region, 2 * radius + 1); }));
    EXPECT_TRUE(check(plainFilter(source, kSmallest, false, r, inner),
                      [&](auto*, auto& region) { return erodeRegionMask(kHeap, region, region, 2 * radius); }));

    // The frame of r pixels gives the dilation room beyond the source, so the erosion finds whole
    // windows even at the source's edges.
    OwnedMatrix framed = filledMatrix(width + 2 * r, height + 2 * r);
    const ImageRect middle = {r, r, r + width, r + height};
    copyPlane(source->plane(), framed->plane().crop(middle));
    framed = plainFilter(plainFilter(framed, kLargest, false, r, framed->bounds()), kSmallest, false, r, middle);
    // Overwrites `source`, so it has to follow every check that copies from it.
    ASSERT_EQ(closeMatrix(kHeap, *source, r), kOk);
    EXPECT_TRUE(planesMatch(source->plane(), framed->plane().crop(middle)));
  }
}

TEST(MaskMorphology, CrossErosionOfARegionMaskClearsTheBandUnlessThatIsAll) {
  const OwnedMatrix mask = filledMatrix(6, 6, kFace);
  RegionMask region = regionOver(mask, mask->bounds());
  ASSERT_EQ(erodeRegionMaskCross(kHeap, &region, &region, 3), kOk);
  // At radius 3 no pixel of the 6 x 6 mask is three away from all edges, so all 36 stay. At radius
  // 1 the inner 4 x 4 remains.
  EXPECT_EQ(countOf(mask->plane()), 36);
  ASSERT_EQ(erodeRegionMaskCross(kHeap, &region, &region, 1), kOk);
  EXPECT_TRUE(planesMatch(mask->plane(), withRects(6, 6, {{1, 1, 5, 5}})->plane()));
}

TEST(MaskMorphology, BoxMeanMatchesBruteForce) {
  for (const int channels : {1, 3}) {
    for (const int radius : {0, 2, 5, 6}) {
      const OwnedMatrix source = randomBytes(17, 11, 3, channels);
      const OwnedMatrix expected = copyOf(source);
      const int side = 2 * radius + 1;
      // Columns are counted in bytes, hence the factor of `channels`. Radius 5 leaves the single
      // row 5, and radius 6 leaves nothing to average.
      forEachPixel({radius * channels, radius, (17 - radius) * channels, 11 - radius}, [&](int x, int y) {
        int sum = 0;
        for (int i = 0; i < side * side; ++i)
          sum += source->row(y + i / side - radius)[x + (i % side - radius) * channels];
        // The mean multiplies by a truncated reciprocal, so it can fall one short: at radius 2 a
        // window full of 255 sums to 6375, and 6375 x 2621 >> 16 is 254.
        expected->row(y)[x] = static_cast<uint8_t>(sum * (65536 / (side * side)) >> 16);
      });
      ASSERT_EQ((channels == 1 ? boxMeanMatrix : boxMeanMatrix3)(kHeap, source.get(), radius), kOk);
      EXPECT_TRUE(planesMatch(source->plane(), expected->plane())) << channels << " channels, radius " << radius;
    }
  }
}

TEST(MaskMorphology, RethresholdingFollowsAClearMajorityOnly) {
  const OwnedMatrix source = randomMask(40, 30, 5, 45);
  const OwnedMatrix expected = copyOf(source);
  forEachPixel({2, 2, 38, 28}, [&](int x, int y) {
    const int64_t votes = countOf(source->plane().crop({x - 2, y - 2, x + 3, y + 3}));
    // A window has 25 pixels, so 13 face pixels average 132.6, above 130, and 9 average 91.8,
    // below 100. From 10 to 12 the pixel keeps its value.
    if (votes >= 13 || votes <= 9) expected->row(y)[x] = votes >= 13 ? kFace : kBackground;
  });
  ASSERT_EQ(rethresholdMask(kHeap, source.get(), 2, 1, 100, 130), kOk);
  EXPECT_TRUE(planesMatch(source->plane(), expected->plane()));
}

// Pointers do not convert to int, so the braces select the range constructor and not a list of two
// elements.
std::vector<int> rowOf(const OwnedMatrix& mask, int y) { return {mask->row(y), mask->row(y) + mask->width}; }

TEST(MaskMorphology, SoftensAStraightEdge) {
  const auto edge = [] { return withRects(9, 9, {{3, 0, 9, 9}}); };
  OwnedMatrix mask = edge();
  ASSERT_EQ(featherMaskEdges(kHeap, *mask, 1, 3), kOk);
  EXPECT_EQ(rowOf(mask, 4), (std::vector{0, 0, 0, 152, 203, 255, 255, 255, 255}));
  mask = edge();
  ASSERT_EQ(fillDarkFromLocalMax(kHeap, *mask, 1, 2, 100), kOk);
  EXPECT_EQ(rowOf(mask, 4), (std::vector{0, 161, 203, 255, 255, 255, 255, 255, 255}));
  // The dark pass moves the edge out by one, and the bright pass back.
  mask = edge();
  // Column 2 stays 0, a dark line one pixel wide between 40 and 255. It must come out as 40 with
  // the edge still at column 3.
  replaceRegionValue(regionOver(mask, {0, 0, 2, 9}), 0, 40);
  ASSERT_EQ(mixLevelsInDisc(kHeap, mask.get(), 1, 100), kOk);
  EXPECT_EQ(rowOf(mask, 4), (std::vector{40, 40, 40, 255, 255, 255, 255, 255, 255}));
}

TEST(MaskArithmetic, ThresholdsAndWraps) {
  const OwnedMatrix a = drawn({".+#"});
  const OwnedMatrix b = filledMatrix(3, 1, 7);
  const auto result = [&](auto operation) {
    // The output starts as a row of 7, so a 7 in a threshold result marks a pixel that was left
    // alone.
    const OwnedMatrix out = copyOf(b);
    EXPECT_EQ(operation(out.get()), kOk);
    return rowOf(out, 0);
  };
  using enum ThresholdMode;
  // The middle pixel is exactly 128 and does not count as above the threshold.
  EXPECT_EQ(result([&](auto* out) { return thresholdInto(a.get(), out, 128, kSetAbove); }), (std::vector{7, 7, 255}));
  EXPECT_EQ(result([&](auto* out) { return thresholdInto(a.get(), out, 128, kClearOthers); }), (std::vector{0, 0, 7}));
  // Sums wrap modulo 256: 255 + 7 gives 6, and below 0 - 7 gives 249.
  EXPECT_EQ(result([&](auto* out) { return matrixAddBytes(a.get(), b.get(), out); }), (std::vector{7, 135, 6}));
  EXPECT_EQ(result([&](auto* out) { return matrixSubtractBytes(a.get(), b.get(), out); }),
            (std::vector{249, 121, 248}));
  EXPECT_EQ(result([&](auto* out) { return matrixMinBytes(a.get(), b.get(), out); }), (std::vector{0, 7, 7}));
  EXPECT_EQ(result([&](auto* out) { return matrixInvertBytes(a.get(), out); }), (std::vector{255, 127, 0}));
  EXPECT_EQ(matrixAddBytes(a.get(), b.get(), filledMatrix(2, 1).get()), MaskStatus::kBadValue);
}

}  // namespace
}  // namespace zelvorin::facemask

/*
 * Exercises masks that pair a pixel matrix with a region: merging, measuring, moving, drawing and
 * filling. Small cases are written as character art, where '.', '+' and '#' stand for 0, 128 and
 * 255, and the fills are compared with reference labels on random masks. Operations may update the
 * region as well as the pixels, so the tests check both, including pixels outside the region.
 */
#include "facemask/ops/region/drawing.h"
#include "tests/facemask/ops/masks.h"
#include "tests/support/faults.h"
#include "tests/support/references.h"

namespace zelvorin::facemask {
namespace {

TEST(RegionMask, ArithmeticKeepsToTheRegions) {
  struct Case {
    void (*operation)(const RegionMask&, const RegionMask&, RegionMask&);
    ImageRect second;
    std::string pixels;
    ImageRect region;
  };
  // The maximum widens the region to the union, and the minimum narrows it to the intersection,
  // which is {4, 0, 3, 1}, with left past right, for disjoint regions. An empty second region
  // leaves the maximum alone but makes the minimum clear the whole row. Subtraction stops at 0 and
  // reads `b` even where its region is empty: 255 - 128 = 127 shows as '?'.
  for (const Case& c : {Case{maxMergeRegionMask, {2, 0, 5, 1}, "+#+##.", {0, 0, 5, 1}},
                        {maxMergeRegionMask, {}, "+#+#..", {0, 0, 3, 1}},
                        {minMergeRegionMask, {1, 0, 5, 1}, "++.#..", {1, 0, 3, 1}},
                        {minMergeRegionMask, {4, 0, 6, 1}, "+#+#..", {4, 0, 3, 1}},
                        {minMergeRegionMask, {}, "......", {0, 0, 3, 1}},
                        {subtractRegionMask, {}, ".?+#..", {0, 0, 3, 1}}}) {
    const OwnedMatrix a = drawn({"+#+#.."});
    const OwnedMatrix b = drawn({"#+.+##"});
    RegionMask first = regionOver(a, {0, 0, 3, 1});
    // `first` is both input and output, so the operations have to work in place.
    c.operation(first, regionOver(b, c.second), first);
    EXPECT_EQ(artOf(a->plane())[0], c.pixels);
    EXPECT_EQ(first.region, c.region);
  }
}

TEST(RegionMask, MeasuresMovesAndResizes) {
  const OwnedMatrix pixels = drawn({".....", ".#...", "...+."});
  RegionMask mask = regionOver(pixels, {10, 20, 11, 21});
  // The content spans columns 1 to 3 and rows 1 to 2 of the matrix, and the result is offset by
  // the region's corner (10, 20).
  EXPECT_EQ(contentBox(mask, 0), (ImageRect{11, 21, 14, 23}));
  fitRegionToContent(mask);
  EXPECT_EQ(mask.region, (ImageRect{1, 1, 4, 3}));
  // The pixel of exactly 128 at column 3 counts, since the one at column 1 alone would give 1.
  EXPECT_EQ(brightCentroid(mask, 128).column, 2);
  EXPECT_EQ(brightCentroid(mask, 128).row, 1);
  // The low half holds the first index that reaches 5, the high half the end after the last one,
  // and the dip to 2 between them is ignored. With no match the start is the length and the end 0.
  EXPECT_EQ(rowExtent(std::array<uint8_t, 6>{0, 5, 9, 2, 9, 0}, 5), 5u << 16 | 1);
  EXPECT_EQ(rowExtent(std::array<uint8_t, 2>{}, 5), 2u);

  const OwnedMatrix wide = filledMatrix(10, 2);
  RegionMask other = regionOver(wide, {1, 1, 2, 2});
  EXPECT_TRUE(contentBox(other, 0).empty());
  EXPECT_EQ(copyRegionMask(mask, other), MaskStatus::kSizesDiffer);
  ASSERT_EQ(shiftRegionMask(kHeap, &mask, 1, -1), kOk);
  EXPECT_TRUE(mask.region.empty());
  ASSERT_EQ(resizeRegionMaskNearest(&mask, &other), kOk);
  // The shift moved the pixels to (2, 0) and (4, 1). Doubling the width spreads column 2 over 4
  // and 5, and column 4 over 8 and 9.
  EXPECT_EQ(artOf(wide->plane()), (Art{"....##....", "........++"}));

  // Lasts until the end of the test, so calls that need memory have to come before it.
  const test::AllocationFault fault(test::kEveryCall);
  EXPECT_EQ(dilateRegionMask(kHeap, mask, mask, 3), MaskStatus::kOutOfMemory);
}

TEST(RegionDrawing, LinesAndHulls) {
  OwnedMatrix mask = filledMatrix(7, 3);
  drawLine(mask->plane(), {4, 2}, {0, 0}, {kFace});
  // Starts nine rows above the mask, so only rows 0 and 1 are drawn. The line of no length after
  // it draws nothing.
  drawLine(mask->plane(), {6, -9}, {6, 1}, {kUndecided});
  drawLine(mask->plane(), {0, 2}, {0, 2}, {kFace});
  EXPECT_EQ(artOf(mask->plane()), (Art{"##....+", "..##..+", "....#.."}));

  mask = drawn({"#.......", "....#...", "....#...", "....#...", ".#######", "....#...", "....#..."});
  // No pixel is kUndecided yet, so this call finds nothing to enclose. The next one matches every
  // nonzero pixel, and the corner at (0, 0) lies outside the region and stays.
  drawRegionHull(regionOver(mask, {1, 1, 8, 7}), {kUndecided}, {kFace});
  drawRegionHull(regionOver(mask, {1, 1, 8, 7}), {0, [](int pixel, int zero) { return pixel != zero; }}, {kUndecided});
  EXPECT_EQ(artOf(mask->plane()),
            (Art{"#.......", "....+...", "....+...", "..+++++.", ".+++#+++", "....+...", "....+..."}));
}

TEST(RegionDrawing, TheFloodFillsExactlyOneComponentOfTheRegion) {
  const ImageRect region = {3, 2, 37, 28};
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const OwnedMatrix pixels = randomMask(40, 30, seed, 60);
    // Both fills start here, so the pixel must be face whatever the random mask holds. The labels
    // are taken before the fills overwrite it.
    pixels->row(15)[20] = kFace;
    const test::FloodLabels truth = test::floodFillLabels(pixels->plane().crop(region), kFace, 4);
    const test::FloodLabels diagonal = test::floodFillLabels(pixels->plane().crop(region), kFace, 8);
    const auto joined = [&](const test::FloodLabels& labels, int x, int y) {
      // Labels are indexed from the region's corner (3, 2), which makes the start (17, 13). The
      // bounds test comes first, so no label is read outside the region.
      return region.contains(x, y) && labels.at(x - 3, y - 2) == labels.at(17, 13);
    };
    const OwnedMatrix spans = copyOf(pixels);
    RegionMask flooded = regionOver(pixels, region);
    RegionMask scanned = regionOver(spans, region);
    std::vector<int64_t> stack(3000);
    const int64_t floodCount = floodFillRegion(kHeap, flooded, {20, 15}, {kFace}, {kUndecided});
    const int64_t scanCount = scanFillRegion(scanned, {20, 15}, kFace, kUndecided, stack);
    for (const auto& [mask, count] : {std::pair{flooded, floodCount}, {scanned, scanCount}}) {
      const PixelSpread written = spreadOf(mask.plane(), PixelMatch{kUndecided});
      EXPECT_EQ(count, written.count);
      EXPECT_EQ(mask.region, toExclusive(written.box));
    }
    forEachPixel(pixels->bounds(), [&](int x, int y) {
      ASSERT_EQ(pixels->row(y)[x] == kUndecided, joined(truth, x, y));
      // The span fill also takes some diagonal steps.
      ASSERT_TRUE(spans->row(y)[x] == kUndecided ? joined(diagonal, x, y) : !joined(truth, x, y));
    });
  }
}

TEST(RegionDrawing, FillsThatCannotStartChangeNothing) {
  const OwnedMatrix pixels = filledMatrix(8, 8, 5);
  const ImageRect region = {2, 2, 7, 7};
  RegionMask mask = regionOver(pixels, region);
  std::vector<int64_t> stack(4);
  // The starts fail in turn because column 1 lies left of the region, row 7 is its exclusive end,
  // the new value equals the old one, and the pixel is not 6.
  EXPECT_EQ(floodFillRegion(kHeap, mask, {1, 3}, {5}, {9}), 0);
  EXPECT_EQ(scanFillRegion(mask, {3, 7}, 5, 9, stack), 0);
  EXPECT_EQ(scanFillRegion(mask, {3, 3}, 5, 5, stack), 0);
  EXPECT_EQ(scanFillRegion(mask, {3, 3}, 6, 9, stack), 0);
  EXPECT_EQ(mask.region, region);
  EXPECT_EQ(countOf(pixels->plane(), 5), 64);
  // With room for one span the fill goes one way only.
  EXPECT_EQ(scanFillRegion(mask, {3, 4}, 5, 9, stack), 15);

  const PixelMatch above = {6, [](int pixel, int reference) { return pixel > reference; }};
  const PixelPaint add = {250, [](int pixel, int value, const uint8_t*) { return pixel + value; }};
  // The fill took rows 4 to 6 of five columns, and this region ends before row 6, which leaves 10
  // pixels of 9. Each becomes 9 + 250 = 259, stored as 3.
  EXPECT_EQ(replaceRegionValues(regionOver(pixels, {0, 0, 8, 6}), above, add), 10);
  EXPECT_EQ(countOf(pixels->plane(), 3), 10);
}

}  // namespace
}  // namespace zelvorin::facemask

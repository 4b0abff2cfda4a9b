/*
 * Runs the face region and mask correction variants on small synthetic images and checks the masks
 * they leave. The inputs are grainy skin with one odd pixel, or masks made of rectangles, so
 * expected boxes and pixel counts can be worked out by hand. Boxes exclude their right and bottom
 * edges. The region functions draw into a mask and most report a box as well, and that box may
 * differ from the box of the pixels drawn.
 */
#include "facemask/variants/face_regions.h"
#include "facemask/variants/mask_corrections.h"
#include "tests/facemask/ops/masks.h"
#include "tests/support/faults.h"

namespace zelvorin::facemask {
namespace {

// Grainy skin with a blue spot.
OwnedMatrix skinWithSpot(int side, Point spot) {
  return painted(side, side, [=](int x, int y) {
    return grainy(Point{x, y} == spot ? Colour{220, 90, 40} : Colour{20, 25, 30}, x, y);
  });
}

// The spread's box includes its last row and column, so it is converted to compare with the
// exclusive rectangles used here.
ImageRect boxOfFace(const OwnedMatrix& mask) {
  return toExclusive(spreadOf(mask->plane(), [](int pixel) { return pixel == kFace; }).box);
}

TEST(FaceRegions, TheParabolaNarrowsToTheChinAndIsClipped) {
  // Starting from 9 instead of background shows up pixels that the drawing fails to overwrite.
  const OwnedMatrix mask = filledMatrix(50, 70, 9);
  ImageRect box;
  drawFaceParabola({0, 10, 40, 60}, *mask, box);
  EXPECT_EQ(box, (ImageRect{6, 10, 34, 60}));
  // The pixels reach one column beyond the reported box, to column 34.
  EXPECT_EQ(boxOfFace(mask), (ImageRect{6, 10, 35, 60}));
  // Rows 10 to 20 keep the full 29 columns, 6 to 34; the narrowing starts further down. In row 59
  // five pixels remain, 18 to 22.
  EXPECT_EQ(countOf(mask->plane().crop({0, 10, 50, 21})), 11 * 29);
  EXPECT_EQ(artOf(mask->plane().crop({16, 59, 25, 60})), (Art{"..#####.."}));

  const OwnedMatrix window = filledMatrix(15, 20);
  // The same rectangle as above, moved by -12 and -30, so a 15 by 20 window must show the matching
  // cutout of the larger mask.
  drawFaceParabola({-12, -20, 28, 30}, *window, box);
  EXPECT_TRUE(planesMatch(window->plane(), mask->plane().crop({12, 30, 27, 50})));
  // A rectangle one pixel wide draws nothing, but the earlier drawing is still cleared.
  drawFaceParabola({5, 0, 6, 20}, *window, box);
  EXPECT_EQ(countOf(window->plane(), 0), 15 * 20);

  const ImageRect face = {0, 0, 60, 100};
  ASSERT_EQ(faceParabolaFromRect(&face, mask.get(), &box), kOk);
  // The box runs to row 85 although the mask has 70 rows, so it is not clipped to the mask.
  EXPECT_EQ(box, (ImageRect{16, 40, 45, 85}));
}

TEST(FaceRegions, TheFittedParabolaFollowsTheMask) {
  const OwnedMatrix out = filledMatrix(120, 120);
  ImageRect box;
  // The offset is added to the fitted box: rows 36 and 86 become 43 and 93. Columns 15 and 80
  // become 20 and 85, and taking 15% of the width of 65 off each side, as with 6 of 40 above,
  // gives 30 and 75 after rounding.
  fitFaceParabolaToMask({5, 7}, *withRects(96, 100, {{14, 35, 82, 86}}), *out, box);
  // The sides are 15 and 80, the top 36 and the bottom 86.
  EXPECT_EQ(box, (ImageRect{30, 43, 75, 93}));
  for (const int side : {1, 2, 5}) {
    // Moved down by 200 rows, anything fitted would miss the 120 rows of the output. The count of
    // 0 therefore also needs the previous parabola to be cleared.
    fitFaceParabolaToMask({-3, 200}, *filledMatrix(side, side, kFace), *out, box);
    EXPECT_EQ(countOf(out->plane()), 0);
  }
}

TEST(FaceRegions, GrowOverNeckAndForeheadByColour) {
  const OwnedMatrix image = skinWithSpot(40, {18, 30});
  const ImageRect face = {5, 10, 35, 30};
  const ImageRect box = {12, 10, 28, 26};
  for (const int landmarkCount : {0, 4}) {
    const OwnedMatrix mask = withRects(40, 40, {box});
    ASSERT_EQ(growFaceByColourStats(image.get(), mask.get(), &face, &box, landmarkCount, nullptr), kOk);
    // Without landmarks the face also grows upwards, from row 10 to row 6. With 4 it grows down
    // over the neck alone.
    EXPECT_EQ(boxOfFace(mask), (ImageRect{12, landmarkCount == 0 ? 6 : 10, 28, 39}));
    // The blue spot lies below the starting box, in the area grown over, and is left out for its
    // colour.
    EXPECT_EQ(mask->row(30)[18], kBackground);
  }
}

TEST(FaceRegions, LandmarksOutlineTheLowerFace) {
  const OwnedMatrix image = skinWithSpot(60, {30, 30});
  ImageRect face = {5, 5, 55, 55};
  std::array<Point, 16> points = {{{14, 20}, {}, {20, 14}, {26, 20}, {34, 20}, {}, {}, {46, 20}}};
  points[12] = {10, 30};
  points[13] = {52, 30};
  // This point lies below the image of 60 rows. The box keeps row 70, while the mask ends at row
  // 60.
  points[14] = {30, 70};
  points[15] = {30, 33};
  OwnedMatrix mask = filledMatrix(60, 60);
  ImageRect box;
  ASSERT_EQ(faceRegionFromLandmarks16(image.get(), mask.get(), &face, points.data(), &box), kOk);
  EXPECT_EQ(box, (ImageRect{12, 22, 49, 70}));
  EXPECT_EQ(boxOfFace(mask), (ImageRect{12, 22, 49, 60}));
  EXPECT_EQ(mask->row(30)[30], kBackground);
  EXPECT_EQ(mask->row(55)[14], kBackground);

  JawOutline jaw;
  // A V from (-6, 19) down to (30, 55) and up to (66, 19), so both ends lie outside the image.
  // Point 8 is (26, 51), which is why row 51 of column 26 is face and row 52 is not.
  for (int i = 0; i < 19; ++i) jaw[i] = {-6 + 4 * i, 55 - 4 * std::abs(i - 9)};
  mask = filledMatrix(60, 60);
  ASSERT_EQ(faceRegionFromOutline19(image.get(), mask.get(), &face, &jaw, &box), kOk);
  EXPECT_EQ(box, (ImageRect{1, 23, 59, 55}));
  EXPECT_EQ(mask->row(30)[30], kBackground);
  EXPECT_EQ(mask->row(51)[26], kFace);
  EXPECT_EQ(mask->row(52)[26], kBackground);

  // A face that touches the right edge of the image is refused, where 55 was accepted.
  face.right = 60;
  EXPECT_EQ(faceRegionFromLandmarks16(image.get(), mask.get(), &face, points.data(), &box), MaskStatus::kBadValue);
}

TEST(MaskCorrections, TransferAPriorSideways) {
  const OwnedMatrix prior = withRects(60, 50, {{10, 5, 31, 45}});
  // Two bars with the prior's width of 21 columns, but 15 further right: 25 to 45 instead of 10 to
  // 30.
  const OwnedMatrix current = withRects(60, 50, {{25, 10, 46, 12}, {25, 28, 46, 30}});
  const ImageRect face = {0, 0, 60, 20};
  const OwnedMatrix moved(kHeap, transferPriorMask(kHeap, &face, prior.get(), current.get()));
  ASSERT_TRUE(moved);
  EXPECT_EQ(boxOfFace(moved), (ImageRect{25, 12, 45, 20}));
  EXPECT_EQ(countOf(moved->plane().crop({30, 20, 41, 40}), kUndecided), 11 * 18);
  // The same count as in the crop above, so no undecided pixel lies outside it. Face pixels end at
  // row 20, the bottom of the face rectangle.
  EXPECT_EQ(countOf(moved->plane(), kUndecided), 11 * 18);
}

TEST(MaskCorrections, RecoverASmallHoleButNotALargeOne) {
  // The same 41 by 41 square as the mask, but 5 columns and 2 rows away from it.
  const OwnedMatrix reference = withRects(60, 60, {{15, 12, 56, 53}});
  for (const int radius : {4, 12}) {
    const OwnedMatrix mask = withRects(60, 60, {{10, 10, 51, 51}});
    fillPlane(mask->plane().crop({30 - radius, 30 - radius, 31 + radius, 31 + radius}), 0);
    // The runs share one mask, so a run that fails must leave it fit for the next.
    test::failEachAllocation([&](const test::AllocationFault& fault) {
      const MaskStatus status = recoverLostRegions(kHeap, reference.get(), mask.get());
      EXPECT_EQ(status, fault.struck() ? MaskStatus::kOutOfMemory : kOk);
    });
    // The hole of 9 by 9 is filled completely; the one of 25 by 25 stays as it was.
    EXPECT_EQ(countOf(mask->plane()), 41 * 41 - (radius == 4 ? 0 : 25 * 25));
  }
}

TEST(MaskCorrections, SmoothingAndTrimaps) {
  const OwnedMatrix mask = withRects(30, 30, {{5, 5, 25, 25}});
  const OwnedMatrix smoothed = filledMatrix(30, 30);
  ASSERT_EQ(smoothMaskByColour(kHeap, skinWithSpot(30, {15, 15}).get(), mask.get(), smoothed.get()), kOk);
  EXPECT_EQ(boxOfFace(smoothed), (ImageRect{7, 7, 23, 23}));
  EXPECT_EQ(smoothed->row(15)[15], kBackground);
  ASSERT_EQ(trimapFromDistance(kHeap, mask.get(), 3), kOk);
  // The edges at 5 and 25 each get a band of 3 pixels to either side, columns 2 to 7 and 22 to 27.
  EXPECT_EQ(artOf(mask->plane())[15], "..++++++##############++++++..");

  test::failEachAllocation([](const test::AllocationFault& fault) {
    BinPair16 bins;
    const MaskStatus status = allocBinPair16(kHeap, &bins);
    EXPECT_EQ(failed(status), fault.struck());
    if (status == kOk) freeBinPair16(kHeap, &bins);
  });
}

}  // namespace
}  // namespace zelvorin::facemask

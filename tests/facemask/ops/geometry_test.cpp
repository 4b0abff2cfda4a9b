/*
 * Checks drawing, measuring, rotating and resizing on masks small enough to state the exact
 * result, mostly as text pictures. Shapes are drawn one after another into one mask, so a picture
 * shows their combined effect and a later shape can replace an earlier one. Measures are compared
 * with brute force or arithmetic, and rotation also by turning a picture back through the map it
 * produced. Degenerate input such as coinciding points, an absent value or a huge shift is mixed
 * in, and the expected outcome differs by routine.
 */
#include "facemask/ops/geometry/measures.h"
#include "facemask/ops/geometry/resize.h"
#include "facemask/ops/geometry/rotate.h"
#include "facemask/ops/geometry/shapes.h"
#include "tests/facemask/ops/masks.h"

namespace zelvorin::facemask {
namespace {

// Counts any value but 0, so faint pixels of a graded shape are included.
PixelSpread paintedPixels(const OwnedMatrix& mask) {
  return spreadOf(mask->plane(), [](int pixel) { return pixel != 0; });
}

TEST(MaskShapes, DiscsAndEllipses) {
  OwnedMatrix mask = filledMatrix(64, 64);
  ASSERT_EQ(fillEllipse3(mask.get(), {{{10, 20}, {20, 25}, {30, 20}}}, kFace), kOk);
  EXPECT_EQ(paintedPixels(mask).count, 227);
  // The shape reaches 7 rows above and below row 20 although the middle point is only 5 away, so
  // that point is not on the outline.
  EXPECT_EQ(paintedPixels(mask).box, (InclusiveRect{10, 13, 30, 27}));

  mask = filledMatrix(7, 4);
  // The centre lies outside the mask and only the part inside is drawn. Distance 3 still belongs
  // to the disc, which is why row 0 extends to column 2.
  ASSERT_EQ(fillDisc(mask.get(), {-1, 0}, 3, kFace), kOk);
  // A radius of 0 paints the centre pixel alone, while the ellipse below, whose two ends coincide,
  // paints nothing.
  ASSERT_EQ(fillDisc(mask.get(), {5, 2}, 0, kFace), kOk);
  ASSERT_EQ(fillEllipse3(mask.get(), {{{4, 1}, {6, 3}, {4, 1}}}, kFace), kOk);
  EXPECT_EQ(artOf(mask->plane()), (Art{"###....", "##.....", "##...#.", "......."}));

  // The axis belongs to the upper half, and neither has the row of its middle point.
  mask = filledMatrix(7, 7);
  ASSERT_EQ(fillHalfEllipse(mask.get(), {{{0, 3}, {3, 6}, {6, 3}}}, kFace), kOk);
  // The upper half still has a single pixel in row 0, beyond its middle point in row 1.
  ASSERT_EQ(fillHalfEllipse(mask.get(), {{{0, 3}, {3, 1}, {6, 3}}}, kUndecided), kOk);
  EXPECT_EQ(artOf(mask->plane()), (Art{"...+...", ".......", ".+++++.", "+++++++", ".#####.", ".#####.", "......."}));
}

TEST(MaskShapes, GradedShapesFadeAndReportTheirBox) {
  OwnedMatrix mask = filledMatrix(41, 30);
  ImageRect box;
  ASSERT_EQ(drawGradedHalfEllipse(mask.get(), {{{0, 25}, {20, 15}, {40, 25}}}, 250, &box), kOk);
  EXPECT_EQ(box, (ImageRect{0, 5, 41, 26}));
  // On the axis the value falls evenly from 250 at the centre to 100 at the end, so halfway it is
  // 175.
  EXPECT_NEAR(mask->row(25)[30], 175, 1);
  EXPECT_NEAR(mask->row(25)[0], 100, 1);
  // The reported box starts at row 5, yet this pixel in its middle column is blank: the box can be
  // larger than what is painted.
  EXPECT_EQ(mask->row(8)[20], 0);

  ASSERT_EQ(drawGradedDisc(mask.get(), {20, 20}, {20, 15}, 10, 200), kOk);
  EXPECT_NEAR(mask->row(18)[24], 100, 1);
  // This pixel lies on the axis of the half ellipse painted before, so a 0 shows that drawing the
  // disc has cleared it.
  EXPECT_EQ(mask->row(25)[24], 0);

  mask = filledMatrix(8, 8);
  // A disc whose two points coincide and a half disc whose ends coincide both succeed, paint
  // nothing and, for the latter, report an empty box.
  ASSERT_EQ(drawGradedDisc(mask.get(), {4, 4}, {4, 4}, 0, 200), kOk);
  ASSERT_EQ(drawGradedHalfDisc(mask.get(), {{{4, 4}, {4, 1}, {4, 4}}}, 200, &box), kOk);
  EXPECT_TRUE(box.empty());
  EXPECT_EQ(paintedPixels(mask).count, 0);
}

TEST(MaskShapes, PolygonsMayBeConcaveAndLeaveTheMask) {
  const OwnedMatrix mask = filledMatrix(9, 5);
  const Point corners[] = {{-3, -1}, {4, 3}, {8, -1}, {8, 9}, {-3, 9}};
  // The rectangle ends before column 7, so the polygon is cut there although its corners reach 8.
  // In row 1 the slanting edges cross at 0.5 and 6, leaving only columns 0 and 6.
  ASSERT_EQ(fillPolygonRows(kHeap, mask->plane(), {-3, -1, 7, 9}, corners, kFace), kOk);
  EXPECT_EQ(artOf(mask->plane()), (Art{".........", "#.....#..", "###..##..", "#######..", "#######.."}));
}

TEST(MaskMeasures, SignedDistanceMatchesBruteForce) {
  const OwnedMatrix mask = withRects(23, 19, {{0, 0, 7, 6}, {10, 5, 20, 16}, {3, 17, 4, 18}});
  mask->row(8)[13] = 0;
  const OwnedMatrix distances = blank(23, 19, 32);
  ASSERT_EQ(signedCityBlockDistance(mask.get(), distances.get(), kFace), kOk);
  forEachPixel(mask->bounds(), [&](int x, int y) {
    int nearest = kUnreachedDistance;
    forEachPixel(mask->bounds(), [&](int u, int v) {
      // An edge pixel is a face pixel without a full 3 by 3 block of face around it. At the
      // picture's border the clipped block has fewer than 9 pixels, so face pixels there are edges
      // too.
      if (mask->row(v)[u] != kFace ||
          countOf(mask->plane().crop(clipTo({u - 1, v - 1, u + 2, v + 2}, mask->bounds()))) == 9)
        return;
      nearest = std::min(nearest, std::abs(u - x) + std::abs(v - y));
    });
    // Distances are negative inside the face and 0 on its edge pixels.
    ASSERT_EQ(distances->row<int32_t>(y)[x], mask->row(y)[x] == kFace ? -nearest : nearest);
  });
}

TEST(MaskMeasures, CentresAndSizes) {
  const OwnedMatrix mask = withRects(20, 20, {{3, 5, 12, 14}});
  Point centre;
  int64_t distance = -7;
  ASSERT_EQ(valueCentroidRmsDistance(mask.get(), &centre, &distance, 9), kOk);
  // A value that does not occur gives kOk and a centre of (-1, -1), and the distance keeps what
  // the caller had in it.
  EXPECT_EQ(centre, (Point{-1, -1}));
  EXPECT_EQ(distance, -7);
  ASSERT_EQ(valueCentroidRmsDistance(mask.get(), &centre, &distance, kFace), kOk);
  EXPECT_EQ(centre, (Point{7, 9}));
  EXPECT_EQ(distance, 3);  // the root of 2 * 60 / 9
  ASSERT_EQ(valueCentroidEdgeDistance(mask.get(), &centre, &distance, kFace), kOk);
  EXPECT_EQ(distance, 1);  // 32 edge pixels at 4 or 5, over 81
  InclusiveRect box;
  ASSERT_EQ(maskBoundingBox(filledMatrix(10, 8).get(), &box), kOk);
  // In an empty mask no pixel moves the limits from their starting values, so the box is inverted,
  // left above right. Callers must test for that, since the status is kOk.
  EXPECT_EQ(box, (InclusiveRect{9, 7, 0, 0}));
}

TEST(MatrixRotation, QuarterTurnsAndExtents) {
  const OwnedMatrix source = drawn({"#+.", "..+"});
  OwnedMatrix turned(kHeap);
  // Angles wrap round, so 450 is a clockwise quarter turn and -90 an anticlockwise one. With a
  // last argument of 3, 182 comes out as a plain half turn.
  for (const auto& [degrees, art] :
       {std::pair<int, Art>{450, {".#", ".+", "+."}}, {182, {"+..", ".+#"}}, {-90, {".+", "+.", "#."}}}) {
    ASSERT_EQ(rotateMatrix(kHeap, source.get(), degrees, turned.holder(), nullptr, 3), kOk);
    EXPECT_EQ(artOf(turned->plane()), art);
  }
  int64_t width = 0;
  int64_t height = 0;
  ASSERT_EQ(rotatedExtents(100, 50, 0, &width, &height), kOk);
  // Extents run between the centres of the outer pixels, one less than the size. At 45 degrees
  // that is 99 times the root of 2, or 140.
  EXPECT_EQ(std::pair(width, height), (std::pair<int64_t, int64_t>(99, 49)));
  ASSERT_EQ(rotatedExtents(100, 100, 45, &width, &height), kOk);
  EXPECT_EQ(std::pair(width, height), (std::pair<int64_t, int64_t>(140, 140)));
}

TEST(MatrixRotation, AnyAngleTurnsClockwiseAndCanBeUndone) {
  const OwnedMatrix source = painted(41, 31, [](int x, int y) { return Colour{x, y, 9}; });
  OwnedMatrix turned(kHeap);
  OwnedMatrix map(kHeap);
  ASSERT_EQ(rotateMatrix(kHeap, source.get(), 30, turned.holder(), map.holder(), 5), kOk);
  // The point 15 to the right of the source's centre moves to 15 * cos 30 = 13 right and 15 * sin
  // 30 = 7.5 down, so the colour of column 35, row 15 is expected there.
  const Colour belowRight = colourAt(*turned, turned->width / 2 + 13, turned->height / 2 + 7);
  EXPECT_LE(squaredDistance(belowRight, {35, 15, 9}), 2);

  // Source and destination share one holder, so the turned picture is replaced by the restored
  // one.
  ASSERT_EQ(remapMatrixByMap(kHeap, map.get(), turned.get(), turned.holder()), kOk);
  int restored = 0;
  forEachPixel(source->bounds(), [&](int x, int y) {
    const Colour colour = colourAt(*turned, x, y);
    restored += colour == Colour{x, y, 9};
    // A pixel comes back exactly or as white. White cannot be mistaken for picture, whose third
    // channel is 9.
    EXPECT_TRUE(colour == (Colour{x, y, 9}) || colour == (Colour{255, 255, 255}));
  });
  EXPECT_GT(restored, 41 * 31 * 8 / 10);
}

TEST(MatrixResize, InterpolatesARampWithPaddedRows) {
  // The limits hold the ramp level past its end: at double size column 9 repeats the 160 of column
  // 8, and row 5 the 80 of row 4, as there is no further source pixel to blend with.
  const auto ramp = [](int step) {
    return [=](int x, int y) { return Colour{step * std::min(x, 160 / step), step * std::min(y, 80 / step), 77}; };
  };
  for (const auto resize : {resizeMatrixBilinear3, resizeMatrixBilinear3Q8}) {
    const OwnedMatrix large = blank(10, 6, 8, 3);
    resize(*painted(5, 3, ramp(40)), *large);
    EXPECT_TRUE(planesMatch(large->plane(), painted(10, 6, ramp(20))->plane()));
  }
  const OwnedMatrix source = randomBytes(7, 5, 1);
  const OwnedMatrix same = filledMatrix(7, 5);
  // Equal sizes must give an exact copy, without any rounding.
  resizeMatrixBilinear(*source, *same);
  EXPECT_TRUE(planesMatch(same->plane(), source->plane()));
}

TEST(MatrixResize, PadsShiftsAndZooms) {
  const OwnedMatrix mask = filledMatrix(4, 3);
  ASSERT_EQ(padOrCropMatrix(mask.get(), drawn({"#.#.#", ".#..#"}).get(), kUndecided), kOk);
  // The fifth source column is cut off and the missing third row takes the fill value.
  EXPECT_EQ(artOf(mask->plane()), (Art{"#.#.", ".#..", "++++"}));
  ASSERT_EQ(shiftMatrix(kHeap, mask.get(), 1, -1), kOk);
  // Content moves one to the right and one up, and the vacated column and row become 0.
  EXPECT_EQ(artOf(mask->plane()), (Art{"..#.", ".+++", "...."}));
  ASSERT_EQ(zoomMatrix(kHeap, mask.get(), {2, 0}, {-1, 0}, 2), kOk);
  // Source point (2, 0) moves by (-1, 0) to column 1 and doubles in size, covering columns 1 and 2
  // of rows 0 and 1.
  EXPECT_EQ(artOf(mask->plane()), (Art{".##.", ".##.", "++++"}));
  EXPECT_EQ(zoomMatrix(kHeap, mask.get(), {}, {}, 0), MaskStatus::kBadValue);
  // The most negative shift cannot be negated in 64 bits. The call must still just push everything
  // out and leave 12 zeros.
  ASSERT_EQ(shiftMatrix(kHeap, mask.get(), INT64_MIN, 0), kOk);
  EXPECT_EQ(countOf(mask->plane(), 0), 12);
}

}  // namespace
}  // namespace zelvorin::facemask

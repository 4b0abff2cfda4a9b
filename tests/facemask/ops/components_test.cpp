/*
 * Checks component labelling, hole filling and the face filters built on them, using a plain flood
 * fill as reference where the input is random and drawn rectangles where the outcome can be told
 * by eye. Masks are drawn in 8 bits and copied to wider elements for the routines that label in
 * place of pixels. Many expectations encode how the picture's edge is treated, which differs
 * between routines: some ignore the first row and column, some leave the last ones out of their
 * counts. Where memory can run out, allocations are made to fail one at a time, and the outcome is
 * compared with an undisturbed run.
 */
#include "facemask/ops/components/components.h"

#include "facemask/ops/components/face_filters.h"
#include "facemask/ops/components/refine.h"
#include "facemask/ops/components/runs.h"
#include "facemask/ops/region/labelling.h"
#include "tests/facemask/ops/masks.h"
#include "tests/support/faults.h"
#include "tests/support/references.h"

namespace zelvorin::facemask {
namespace {

template <typename Element = uint32_t>
OwnedMatrix widened(const OwnedMatrix& mask) {
  OwnedMatrix wide = blank(mask->width, mask->height, 8 * sizeof(Element));
  forEachPixel(mask->bounds(), [&](int x, int y) { wide->row<Element>(y)[x] = mask->row(y)[x]; });
  return wide;
}

// Single pixels at odd coordinates, none touching another even diagonally, so each is a component
// of its own: 50 * 50 = 2500 for a side of 100.
OwnedMatrix dots(int side) {
  OwnedMatrix mask = filledMatrix(side, side);
  forEachPixel(mask->bounds(), [&](int x, int y) { mask->row(y)[x] = x % 2 == 1 && y % 2 == 1 ? kFace : 0; });
  return mask;
}

// Both labellers take the first row and column as background whatever they hold, so the reference
// is flood filled from a trimmed copy while the labellers get the untouched mask. Foreground is
// the opposite of the background value, and diagonal neighbours connect.
void expectLabelsLikeFloodFill(const OwnedMatrix& mask, uint8_t background) {
  const OwnedMatrix trimmed = copyOf(mask);
  fillPlane(trimmed->plane().crop({0, 0, mask->width, 1}), background);
  fillPlane(trimmed->plane().crop({0, 0, 1, mask->height}), background);
  const test::FloodLabels truth = test::floodFillLabels(trimmed->plane(), 255 - background, 8);

  const OwnedMatrix labels = blank(mask->width, mask->height, 32);
  Components components;
  ASSERT_EQ(labelComponents(kHeap, widened(mask).get(), background, labels.get(), &components), kOk);
  ASSERT_EQ(components.count(), truth.count);
  const RegionMask region = regionOver(mask, mask->bounds());
  std::vector<uint32_t> regionLabels(truth.labels.size());
  Buffer<RegionComponent> regions;
  ASSERT_EQ(labelRegionComponents(kHeap, &region, background, regionLabels.data(), &regions), kOk);
  // Numbering must agree as well as shape, so the region labels are compared directly with those
  // of the flood fill.
  ASSERT_TRUE(std::equal(regionLabels.begin(), regionLabels.end(), truth.labels.begin()));

  // Two tallies, because a component's box covers all its pixels while its count and centre skip
  // the last row and column. Slot 0 collects the background.
  std::vector<PixelSpread> whole(truth.count + 1);
  std::vector<PixelSpread> counted(truth.count + 1);
  forEachPixel(mask->bounds(), [&](int x, int y) {
    whole[truth.at(x, y)].add(x, y);
    if (x == mask->width - 1 || y == mask->height - 1) return;
    counted[truth.at(x, y)].add(x, y);
    // Background pixels hold the background value itself, not 0. With 255 as background, component
    // 255 therefore looks the same as background in the matrix.
    ASSERT_EQ(labels->row<int32_t>(y)[x], truth.at(x, y) != 0 ? truth.at(x, y) : background);
  });
  for (const ComponentRecord& component : components) {
    ASSERT_EQ(component.box, whole[component.label].box);
    ASSERT_EQ(component.count, counted[component.label].count);
    ASSERT_EQ(component.centre, counted[component.label].centre());
    ASSERT_EQ(regions[component.label - 1].box, component.box);
    // The region form, unlike the other, does count the last row and column.
    ASSERT_EQ(regions[component.label - 1].count, whole[component.label].count);
  }
}

TEST(MaskComponents, MatchFloodFill) {
  // A fatal assertion in the helper only leaves the helper, so the loop has to ask for failures
  // itself. Face share runs from 35 to 64 percent, and the background alternates between 0 and
  // 255.
  for (uint32_t seed = 0; seed < 1500 && !HasFatalFailure(); ++seed) {
    expectLabelsLikeFloodFill(randomMask(32, 32, seed, 35 + seed % 30), seed % 2 * 255);
  }
  // Hundreds of labels, one of which equals the background's value.
  expectLabelsLikeFloodFill(randomMask(91, 77, 1, 80), 255);
  // In a mask one pixel wide the ignored first column is everything, so no component is expected.
  expectLabelsLikeFloodFill(filledMatrix(1, 5, kFace), 0);
}

TEST(MaskComponents, AFullTableMeansNoComponent) {
  const OwnedMatrix mask = dots(100);
  Components components;
  // The 2500 components are more than the table takes. This form reports success with an empty
  // list, whereas the region form below returns kNoComponent, so callers must check differently.
  EXPECT_EQ(labelComponents(kHeap, widened(mask).get(), 0, blank(100, 100, 32).get(), &components), kOk);
  EXPECT_TRUE(components.empty());
  const RegionMask region = regionOver(mask, mask->bounds());
  std::vector<uint32_t> labels(100 * 100);
  Buffer<RegionComponent> regions;
  EXPECT_EQ(labelRegionComponents(kHeap, &region, 0, labels.data(), &regions), MaskStatus::kNoComponent);
}

TEST(MaskComponents, SixteenBitLabelsMatchFloodFill) {
  const OwnedMatrix mask = randomMask(41, 33, 2, 55);
  // This labeller joins only along sides and uses the whole picture, so neither trimming nor
  // diagonal neighbours are involved here.
  const test::FloodLabels truth = test::floodFillLabels(mask->plane(), kFace, 4);
  std::vector<PixelSpread> spreads(truth.count + 1);
  forEachPixel(mask->bounds(), [&](int x, int y) { spreads[truth.at(x, y)].add(x, y); });
  PlaneBuffer<int16_t> labels;
  ASSERT_FALSE(failed(labels.allocate(41, 33)));
  std::vector<LabelEntry16> table(500);
  labelRegions16(mask->plane(), {kFace}, labels.view(), table);

  std::vector<int> componentOfRoot(table.size());
  forEachPixel(mask->bounds(), [&](int x, int y) {
    ASSERT_EQ(labels.row(y)[x] != 0, truth.at(x, y) != 0);
    if (truth.at(x, y) == 0) return;
    // Labels start at 1 and the table at 0. A component may carry several labels, and the entry of
    // each must give the count of the whole component.
    const LabelEntry16& entry = table[labels.row(y)[x] - 1];
    const InclusiveRect& box = spreads[truth.at(x, y)].box;
    ASSERT_EQ(entry.count, spreads[truth.at(x, y)].count);
    ASSERT_EQ((entry.link & LabelEntry16::kTouchesBorder) != 0,
              box.left == 0 || box.top == 0 || box.right == 40 || box.bottom == 32);
    // Remembers which component first used a root, with 0 for none yet. A second component
    // arriving at the same root would mean two regions were wrongly merged.
    const int earlier = std::exchange(componentOfRoot[entry.root()], truth.at(x, y));
    ASSERT_TRUE(earlier == 0 || earlier == truth.at(x, y));
  });

  std::vector<LabelEntry16> tooSmall(3);
  // When the table is too small the call stops at its three entries and returns that number.
  EXPECT_EQ(labelRegions16(mask->plane(), {kFace}, labels.view(), tooSmall), 3);
  ASSERT_FALSE(failed(labels.allocate(200, 200)));
  labelRegions16(filledMatrix(200, 200)->plane(), {0}, labels.view(), table);
  // The region has 40000 pixels, more than 16 signed bits hold, so the count must stay at 32767
  // and not wrap round.
  EXPECT_EQ(table[0].count, INT16_MAX);
}

TEST(MaskComponents, FillsEveryEnclosedHoleButNoNotch) {
  OwnedMatrix mask = dots(45);
  // Turning the dots over gives a solid mask with one-pixel holes at odd coordinates from 1 to 43.
  forEachPixel(mask->bounds(), [&](int x, int y) { mask->row(y)[x] ^= 255; });
  const OwnedMatrix expected = copyOf(mask);
  // Only holes from 3 to 41 are filled. Those in rows or columns 1 and 43 lie next to the
  // outermost ring and count as open to the outside.
  fillPlane(expected->plane().crop({2, 2, 43, 43}), kFace);
  test::failEachAllocation([&](const test::AllocationFault& fault) {
    OwnedMatrix wide(kHeap);
    // The failing allocation may be that of the test's own matrix, in which case there is nothing
    // to check. A new matrix is made in each round because filling changes it.
    if (failed(wide.create(45, 45, 32))) return;
    matrixChannelToInt(*mask, *wide);
    const MaskStatus status = fillEnclosedHoles(kHeap, wide.get(), 0);
    ASSERT_EQ(status, fault.struck() ? MaskStatus::kOutOfMemory : kOk);
    if (status == kOk) {
      EXPECT_TRUE(planesMatch(wide->plane<uint32_t>(), expected->plane()));
    }
  });

  const OwnedMatrix wide = widened(mask);
  // The mask covers columns 0 to 3, so the hole at column 3 is filled and the one at column 5
  // stays.
  ASSERT_EQ(fillEnclosedHolesMasked(kHeap, wide.get(), 0, withRects(45, 45, {{0, 0, 4, 45}}).get()), kOk);
  EXPECT_EQ(wide->row<uint32_t>(3)[3], kFace);
  EXPECT_EQ(wide->row<uint32_t>(3)[5], kBackground);
}

TEST(MaskComponents, TheNearerComponentWinsUnlessTheOtherIsClearlyLarger) {
  const ImageRect near = {2, 2, 12, 12};
  // The near component has 100 pixels. A far one of 17 * 10 = 170 still loses to it, and one of 18
  // * 10 = 180 wins, so the turning point lies between these ratios.
  for (const auto& [far, winner] : {std::pair<ImageRect, int>{{20, 20, 37, 30}, 100}, {{20, 20, 38, 30}, 180}}) {
    const OwnedMatrix mask = withRects(42, 34, {near, far});
    KeptComponent kept;
    ASSERT_EQ(keepBestComponent(kHeap, *widened(mask), 0, kept, near), kOk);
    EXPECT_EQ(kept.pixels, winner);
    const OwnedMatrix wide = widened<uint64_t>(mask);
    ASSERT_EQ(keepBestComponent64(kHeap, *wide, 0, kept, near), kOk);
    EXPECT_EQ(kept.box, toInclusive(winner == 100 ? near : far));
    // The loser is not erased but marked 64, so code that reads the matrix afterwards must tell 64
    // from 255.
    EXPECT_EQ(wide->row<uint64_t>(5)[5], winner == 100 ? 255u : 64u);
  }
  // Pixels on the last row are not counted, so nothing qualifies.
  const OwnedMatrix rim = withRects(8, 8, {{2, 7, 6, 8}});
  const OwnedMatrix wide = widened(rim);
  KeptComponent kept;
  ASSERT_EQ(keepBestComponent(kHeap, *wide, 0, kept, near), kOk);
  EXPECT_EQ(kept.pixels, 0);
  // Finding no component is reported by zero pixels and not by the status, and the mask stays
  // untouched.
  EXPECT_TRUE(planesMatch(wide->plane<uint32_t>(), rim->plane()));
}

TEST(MaskRuns, ThinStrokesSurviveOnlyInTheZoneOrAtTheFarEdges) {
  const ImageRect face = {10, 12, 20, 22};
  // The first piece is 4 by 4 and thick enough anywhere. The 3 by 3 one survives because it lies
  // across the top edge of the face, and the last because it ends in the far corner.
  const std::vector<ImageRect> kept = {{1, 1, 5, 5}, {12, 10, 15, 13}, {28, 27, 30, 30}};
  // Too thin in at least one direction: two 3 by 3 squares away from the face, a line one row high
  // inside it and a bar 6 wide but only 3 high.
  std::vector<ImageRect> all = {{1, 8, 4, 11}, {12, 4, 15, 7}, {10, 20, 20, 21}, {22, 14, 28, 17}};
  all.insert(all.end(), kept.begin(), kept.end());
  const OwnedMatrix mask = withRects(30, 30, all);
  const OwnedMatrix out = filledMatrix(30, 30);
  ASSERT_EQ(cutThinRunsByFace(mask.get(), &face, LandmarkSet::kNone, nullptr, out.get()), kOk);
  EXPECT_EQ(artOf(out->plane()), artOf(withRects(30, 30, kept)->plane()));
  // Naming a landmark set while passing no points is refused.
  EXPECT_EQ(cutThinRunsByFace(mask.get(), &face, LandmarkSet::kPoints16, nullptr, out.get()), MaskStatus::kBadValue);
}

TEST(MaskRefinement, KeepsThePiecesThatBelongToTheFaceAtEveryRoll) {
  constexpr int kWidth = 80;
  constexpr int kHeight = 100;
  const ImageRect main = {25, 25, 55, 60};
  std::array<Point, 16> landmarks;
  // Together the points span 12 to 60 across and 10 to 60 down, a wider area than the main piece.
  landmarks.fill({12, 10});
  landmarks[13] = landmarks[14] = {60, 60};
  struct Case {
    ImageRect piece;
    PieceSelection selection;
    int landmarkCount;
    bool stays;
  };
  using enum PieceSelection;
  // Main ends at row 59. Below it a 5 by 4 piece one row away stays, but one of 4 by 4, one three
  // rows away and one reaching past the right edge of main go. With landmarks, a piece from column
  // 14 lies within their span and stays, and one from column 4 does not. The last piece has 2220
  // pixels against 1050 for main, yet main is still the one kept.
  for (const Case& c : {Case{{38, 61, 43, 65}, kBelowMain, 0, true},
                        {{38, 61, 42, 65}, kBelowMain, 0, false},
                        {{38, 63, 43, 68}, kBelowMain, 0, false},
                        {{52, 61, 57, 66}, kBelowMain, 0, false},
                        {{38, 61, 43, 65}, kMainOnly, 0, false},
                        {{38, 10, 43, 15}, kWithinFace, 0, true},
                        {{38, 9, 43, 14}, kWithinFace, 0, false},
                        {{14, 30, 20, 35}, kMainOnly, 16, true},
                        {{4, 30, 10, 35}, kMainOnly, 16, false},
                        {{2, 66, 76, 96}, kBelowMain, 0, false}}) {
    for (const int roll : {0, 90, 180, 270}) {
      // Turning by the opposite roll lays the upright scene on its side.
      const auto turned = [&](const ImageRect& rect) {
        // The turning function works on boxes whose last row and column are included, so the
        // rectangle is converted on the way in and out.
        InclusiveRect box = toInclusive(rect);
        orientRectAndPoint(360 - roll, kWidth, kHeight, &box, nullptr);
        return toExclusive(box);
      };
      std::array<Point, 16> points = landmarks;
      for (Point& point : points) orientRectAndPoint(360 - roll, kWidth, kHeight, nullptr, &point);
      // Turning the whole picture gives the size of the mask, since width and height swap at 90
      // and 270.
      const ImageRect size = turned({0, 0, kWidth, kHeight});
      const OwnedMatrix mask = withRects(size.right, size.bottom, {turned(main), turned(c.piece)});
      const FaceCropInfo face = {turned(main), roll, c.landmarkCount, points.data()};
      ASSERT_EQ(refineFaceMask(kHeap, mask.get(), c.selection, LandmarkSet::kNone, &face), kOk);
      // Where the piece should go, main is drawn a second time, which changes nothing.
      const OwnedMatrix expected = withRects(size.right, size.bottom, {turned(main), turned(c.stays ? c.piece : main)});
      EXPECT_TRUE(planesMatch(mask->plane(), expected->plane()))
          << c.piece.left << ", " << c.piece.top << " at " << roll;
    }
  }
  InclusiveRect box = {1, 2, 3, 4};
  orientRectAndPoint(90, 10, 20, &box, nullptr);
  // A quarter turn sends (x, y) to (19 - y, x) in a picture 20 high: rows 2 to 4 become columns 15
  // to 17, and columns 1 to 3 become rows.
  EXPECT_EQ(box, (InclusiveRect{15, 1, 17, 3}));
}

TEST(MaskRefinement, ClearsAnUnsupportedBorderAndSurvivesThinMasks) {
  const FaceCropInfo face = {{4, 4, 12, 12}};
  // The stroke in the last column has nothing behind it and is cleared, while the block at the top
  // edge is joined to the face and keeps its border row.
  const OwnedMatrix mask = withRects(16, 16, {face.rect, {15, 4, 16, 12}, {4, 0, 12, 4}});
  ASSERT_EQ(refineFaceMask(kHeap, mask.get(), PieceSelection::kMainOnly, LandmarkSet::kNone, &face), kOk);
  EXPECT_EQ(artOf(mask->plane()), artOf(withRects(16, 16, {{4, 0, 12, 12}})->plane()));
  for (const auto& [width, height] : {std::pair{9, 1}, {1, 9}, {2, 2}}) {
    const OwnedMatrix thin = filledMatrix(width, height, kFace);
    EXPECT_EQ(refineFaceMask(kHeap, thin.get(), PieceSelection::kBelowMain, LandmarkSet::kNone, &face), kOk);
    EXPECT_EQ(countOf(thin->plane()), width * height);
  }
}

// The refinement's first two blocks are its label matrices; the stroke beside the face would be cut as thin.
TEST(MaskRefinement, LeavesTheMaskAsItCameWithoutRoomToLabel) {
  const FaceCropInfo face = {{10, 10, 30, 30}};
  const OwnedMatrix original = withRects(40, 40, {face.rect, {34, 2, 35, 20}});
  for (const int64_t failing : {0, 1}) {
    const OwnedMatrix mask = copyOf(original);
    // Made after the copy so that the copy's own allocation is not the one that fails; it ends
    // with the loop body.
    const test::AllocationFault fault(failing);
    EXPECT_EQ(refineFaceMask(kHeap, mask.get(), PieceSelection::kBelowMain, LandmarkSet::kNone, &face),
              MaskStatus::kOutOfMemory);
    EXPECT_EQ(artOf(mask->plane()), artOf(original->plane())) << "allocation " << failing;
  }
  const OwnedMatrix mask = copyOf(original);
  // The same mask without a failure does lose its stroke, which shows the unchanged masks above
  // came from the early return.
  ASSERT_EQ(refineFaceMask(kHeap, mask.get(), PieceSelection::kBelowMain, LandmarkSet::kNone, &face), kOk);
  EXPECT_EQ(artOf(mask->plane()), artOf(withRects(40, 40, {face.rect})->plane()));
}

TEST(FaceFilters, DropComponentsBesideAndAboveTheFace) {
  const ImageRect face = {20, 20, 60, 60};
  const ImageRect main = {25, 30, 50, 55};
  const OwnedMatrix out = filledMatrix(80, 80);
  ColumnSpan largest;
  ASSERT_EQ(
      filterComponentsByFace(kHeap, *withRects(80, 80, {main, {57, 30, 75, 70}, {30, 5, 40, 10}}), face, *out, largest),
      kOk);
  EXPECT_TRUE(planesMatch(out->plane(), withRects(80, 80, {main})->plane()));
  // The span covers columns up to and including 49, unlike the rectangle's right edge of 50.
  EXPECT_EQ(std::pair(largest.first, largest.last), std::pair(25, 49));
  // A piece of 6 by 20 pixels is not enough for a component, even in the middle of the face.
  EXPECT_EQ(filterComponentsByFace(kHeap, *withRects(80, 80, {{30, 30, 36, 50}}), face, *out, largest),
            MaskStatus::kNoComponent);

  // The left of the picture is dark, and so is cut off the component that straddles it.
  const OwnedMatrix grey = filledMatrix(80, 80, 200);
  fillPlane(grey->plane().crop({0, 0, 30, 80}), 51);
  // One pixel is a level darker than the rest of the band. The cut must still take the whole band,
  // columns 25 to 29 of main, and not just this pixel.
  fillPlane(grey->plane().crop({25, 30, 26, 31}), 50);
  const OwnedMatrix mask = withRects(80, 80, {main, {30, 10, 50, 20}, {45, 60, 60, 70}});
  ASSERT_EQ(filterComponentsSplit(kHeap, *mask, *grey, face, *out, {22, 55}), kOk);
  EXPECT_EQ(artOf(out->plane()), artOf(withRects(80, 80, {{30, 30, 50, 55}})->plane()));
}

TEST(FaceFilters, CutWhatWidensAboveTheForehead) {
  const OwnedMatrix mask = withRects(60, 60, {{0, 0, 60, 10}, {25, 10, 35, 60}, {40, 15, 43, 60}});
  const OwnedMatrix out = filledMatrix(60, 60);
  ImageRect face = {15, 20, 45, 60};
  ASSERT_EQ(cutMaskAboveFace(mask.get(), &face, out.get()), kOk);
  // The wide bar goes down to its last row, 9. The middle column stays at full length, and the
  // strip beside it loses rows 15 to 24.
  EXPECT_EQ(artOf(out->plane()),
            artOf(withRects(60, 60, {{0, 9, 60, 10}, {25, 10, 35, 60}, {40, 25, 43, 60}})->plane()));
  // A face far above or below the picture must be handled without an error.
  for (const int top : {-500, 500}) {
    face = {15, top, 45, top + 40};
    EXPECT_EQ(cutMaskAboveFace(mask.get(), &face, out.get()), kOk);
  }
}

}  // namespace
}  // namespace zelvorin::facemask

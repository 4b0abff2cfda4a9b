/*
 * Checks how face boxes are scaled into a crop, drawn as bands on a mask and weighed against a
 * seam. The last two tests run checkBlockAlignment, which rewrites the faces, the seam and the
 * regions in place, so the expected planes come from formulas or from clones taken before the
 * call. In the seam, 0 is a rejected pixel and 128 an open one, which becomes 255 under a region
 * that is kept.
 */
#include "fusion/masks/face_regions.h"

#include "tests/fusion/masks/test_masks.h"

namespace zelvorin::fusion {
namespace {

using namespace test;

FaceBlock oneFace(const InclusiveRect& rect, int code = 1) { return {{rect}, 1, {code}}; }

TEST(FaceRegions, MapsFacesIntoTheCrop) {
  // The crop is 400 wide and mapped to 200, and that half applies to both axes: (121 - 100) / 2
  // gives 10 and (150 - 50) / 2 gives 50, although the height goes from 300 to 100. The second box
  // overlaps the whole crop and is clamped to the last pixels, 199 and 99.
  const FaceBlock faces{{InclusiveRect{121, 70, 201, 150}, InclusiveRect{0, 0, 900, 900}}, 2, {3, 4}};
  const FaceBlock mapped = mapFaceBlock(faces, {100, 50, 500, 350}, 200, 100);
  EXPECT_EQ(mapped.rects[0], (InclusiveRect{10, 10, 50, 50}));
  EXPECT_EQ(mapped.rects[1], (InclusiveRect{0, 0, 199, 99}));
  EXPECT_EQ(mapped.codes, faces.codes);
}

TEST(FaceRegions, KeepsTheBandAcrossTheEyes) {
  struct Case {
    InclusiveRect face;
    int code;
    ImageRect band;
  };
  const InclusiveRect centred{30, 20, 50, 60};
  // Codes 1 and 4 give bands of one size lying across the box, 10 rows apart; 2 and 3 give upright
  // ones, 5 columns apart; 0 keeps the box itself, less its last column and row. The inverted box
  // of extreme integers must leave an empty band.
  const Case cases[] = {{centred, 1, {22, 26, 58, 44}},        {centred, 2, {31, 12, 44, 68}},
                        {centred, 3, {36, 12, 49, 68}},        {centred, 4, {22, 36, 58, 54}},
                        {centred, 0, {30, 20, 50, 60}},        {{0, 0, 79, 8}, 1, {0, 0, 79, 19}},
                        {{0, 62, 79, 69}, 4, {0, 50, 79, 70}}, {{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, 2, {}}};
  for (const Case& c : cases) {
    // The zero column shows that marking turns nonzero pixels of the band into 255 and does not
    // fill holes; the 9s outside are cleared.
    const TestImage mask = makeMask(80, 70, [](int x, int) { return x == 40 ? 0 : 9; });
    markFaceRegions(mask->luma(), oneFace(c.face, c.code));
    EXPECT_TRUE(maskIs(mask->luma(), [&](int x, int y) { return setIf(x != 40 && c.band.contains(x, y)); })) << c.code;
    EXPECT_TRUE(mask.paddingIntact());
  }
}

TEST(BlockAlignment, ReconcilesTheFacesWithTheSeam) {
  const ImageRect face{10, 10, 30, 30};
  const ImageRect otherRegion{40, 10, 75, 50};
  const TestImage picture = makeMask(320, 240, [](int x, int y) { return 100 + (x * 7 + y * y) % 23; });
  struct Case {
    int rejectedPixels;
    bool faceKept;
  };
  // Up to 100 rejections keep the face; how many are overruled is counted in the next test.
  for (const Case& c : {Case{100, true}, Case{101, false}}) {
    const auto isRejected = [&](int x, int y) {
      return face.contains(x, y) && (y - 10) * 20 + x - 10 < c.rejectedPixels;
    };
    const TestImage seam = makeMask(80, 60, [&](int x, int y) { return isRejected(x, y) ? 0 : 128; });
    const TestImage regions =
        makeMask(80, 60, [&](int x, int y) { return setIf(face.contains(x, y) || otherRegion.contains(x, y)); });
    FaceBlock faces = oneFace({140, 40, 220, 120});
    float weight = -1;
    ASSERT_EQ(checkBlockAlignment(kHeap, faces, {*picture, *picture, {100, 0, 420, 240}}, seam->luma(), regions->luma(),
                                  weight),
              Status::kOk);
    EXPECT_EQ(weight, 1);
    EXPECT_EQ(faces.rects[0], (InclusiveRect{10, 10, 30, 30}));
    const auto isKept = [&](int x, int y) { return otherRegion.contains(x, y) || (c.faceKept && face.contains(x, y)); };
    EXPECT_TRUE(maskIs(regions->luma(), [&](int x, int y) { return setIf(isKept(x, y)); }));
    EXPECT_TRUE(maskIs(seam->luma(), [&](int x, int y) { return isRejected(x, y) ? 0 : isKept(x, y) ? 255 : 128; }));
  }
}

// The face box holds values below 255 in its top five rows and a face region below them; the seam rejects some of
// both. 97 specks fill the labels, so the last of them is lost when the regions are rewritten.
TEST(BlockAlignment, CountsFacePixelsFrom121AndToleratesUpTo69Rejections) {
  const ImageRect faceBox{10, 10, 30, 30};
  const ImageRect otherRegion{40, 10, 75, 50};
  const TestImage picture = makeMask(320, 240, [](int x, int y) { return 100 + (x * 7 + y * y) % 23; });
  struct Case {
    int of121, of120, rejectedFacePixels;
    bool overruled, faceDropped;
  };
  // Up to 69 rejections are overruled, 70 to 100 stand, and more drop the face. The first case
  // would reach 74 if the 120s counted; the last needs both kinds, 40 at 121 and 100 at 255, to
  // pass 100.
  for (const Case& c : {Case{69, 5, 0, true, false}, Case{70, 0, 0, false, false}, Case{40, 0, 100, false, true}}) {
    const auto edgeValue = [&](int x, int y) {
      const int i = (y - 10) * 20 + x - 10;
      if (!faceBox.contains(x, y) || y >= 15) return -1;
      return i < c.of121 ? 121 : i < c.of121 + c.of120 ? 120 : i == 99 ? 1 : 0;
    };
    const auto inFace = [&](int x, int y) { return faceBox.contains(x, y) && y >= 15; };
    // Rows 52 and 54 hold 40 specks each and row 56 holds 17.
    const auto isSpeck = [](int x, int y) { return x % 2 == 0 && (y == 52 || y == 54 || (y == 56 && x >= 46)); };
    const TestImage regions = makeMask(80, 60, [&](int x, int y) {
      if (edgeValue(x, y) >= 0) return edgeValue(x, y);
      // The pixel at 30, 30 touches the face by a corner alone and must outlive it, so regions
      // join through sides, not diagonals.
      return int{setIf(inFace(x, y) || otherRegion.contains(x, y) || isSpeck(x, y) || (x == 30 && y == 30))};
    });
    const TestImage seam = makeMask(80, 60, [&](int x, int y) {
      if (edgeValue(x, y) > 0) return 0;
      if (inFace(x, y)) return (y - 15) * 20 + x - 10 < c.rejectedFacePixels ? 0 : 128;
      // These are 127 and 129, which must stay as they are: an exact 128 is needed to become 255.
      return y == 11 && (x == 41 || x == 43) ? 86 + x : 128;
    });
    const TestImage given = regions.clone(), rough = seam.clone();
    FaceBlock faces = oneFace({140, 40, 220, 120});
    float weight = -1;
    ASSERT_EQ(checkBlockAlignment(kHeap, faces, {*picture, *picture, {100, 0, 420, 240}}, seam->luma(), regions->luma(),
                                  weight),
              Status::kOk);
    // A rejected face drops the region it reaches first, and the regions are redrawn from their labels.
    const auto kept = [&](int x, int y) {
      const int value = given->luma().at(x, y);
      if (!c.faceDropped) return value;
      return int{setIf(value == 255 && !inFace(x, y) && !(x == 46 && y == 56))};
    };
    EXPECT_TRUE(maskIs(regions->luma(), kept)) << c.of121;
    EXPECT_TRUE(maskIs(seam->luma(), [&](int x, int y) {
      const int before = rough->luma().at(x, y);
      // Overruling reaches the weak values too, even the single 1, but not the zeros of the box.
      if (c.overruled && faceBox.contains(x, y) && given->luma().at(x, y) != 0) return 255;
      return kept(x, y) != 0 && before == 128 ? 255 : before;
    })) << c.of121;
  }
}

}  // namespace
}  // namespace zelvorin::fusion

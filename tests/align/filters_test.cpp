/*
 * Checks the filters against results worked out by hand or by a direct sum over the window.
 * Synthetic images such as checkerboards, ramps and single raised pixels make the expected
 * variance, level or slope known in advance. The texture tests go through textureWeight, which
 * hands back the verdict: 1 when the images agree or cannot be judged, 0 when they differ. Where a
 * filter overwrites its input, the expectation comes from a kept copy or from the formula that
 * drew the image.
 */
#include <numeric>

#include "align/filters/block_texture.h"
#include "align/filters/box_filter.h"
#include "align/filters/toolkit_filters.h"
#include "runtime/numeric.h"
#include "tests/support/images.h"

namespace zelvorin::align {
namespace {

using test::randomImage;
using test::TestImage;

TEST(BoxFilter, IsTheMeanOfAWindowWithReplicatedBorders) {
  const TestImage src = randomImage(37, 5, 1, ZQ_COLOR_FMT_GRAY, 3);
  // The reciprocal is 65536 over the window's area, rounded: radius 1 covers 9 pixels, and 65536 /
  // 9 = 7281.8 gives 7282. Radius 9 needs 19 rows from an image of 5, so one window runs over both
  // borders.
  for (auto [radius, reciprocal] : {std::pair{0, 65536}, {1, 7282}, {3, 1337}, {9, 182}}) {
    TestImage image = src.clone();
    ASSERT_EQ(boxFilterIntegral(kHeap, *image, radius), Status::kOk);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 37; ++x) {
        int sum = 0;
        for (int dy = -radius; dy <= radius; ++dy) {
          for (int dx = -radius; dx <= radius; ++dx)
            sum += src->luma().at(clampIndex(x + dx, 37), clampIndex(y + dy, 5));
        }
        ASSERT_EQ(image->luma().at(x, y), (sum * reciprocal + 32768) >> 16) << radius;
      }
    }
    EXPECT_TRUE(image.paddingIntact());
  }
}

// Radius 9 rounds 65536 / 361 = 181.5 up to 182, so a white window comes out one too high: (361 *
// 255 * 182 + 32768) >> 16 = 256. That saturates to 255, or leaves 0 in the low byte.
TEST(BoxFilter, SaturatesOrWrapsWhereTheReciprocalOvershoots) {
  for (bool wraps : {false, true}) {
    TestImage white(4, 4);
    ASSERT_EQ(boxFilterIntegral(kHeap, *white.fill(255), 9, wraps), Status::kOk);
    EXPECT_EQ(white->luma().at(1, 1), wraps ? 0 : 255);
  }
}

// A checkerboard of level +- amplitude, whose variance is the amplitude squared.
TestImage checkerboard(int level, int amplitude, int width = 102, int height = 60) {
  TestImage image(width, height, ZQ_COLOR_FMT_GRAY, 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image->luma().at(x, y) = clampToByte(level + ((x + y) % 2 ? amplitude : -amplitude));
    }
  }
  return image;
}

float textureWeight(const TestImage& a, const TestImage& b, const TestImage& mask, InclusiveRect rect) {
  // Starts at a value that is neither verdict, so a call that leaves the weight unset is noticed.
  float weight = -1;
  EXPECT_EQ(compareBlockTexture(kHeap, *a, *b, *mask, rect, weight), Status::kOk);
  return weight;
}

TEST(BlockTexture, ComparesTheVarianceOfUsableBlocks) {
  TestImage mask(51, 30, ZQ_COLOR_FMT_GRAY, 1);
  mask.fill(1);
  struct Case {
    int level, amplitudeA, amplitudeB;
    float weight;
  };
  // Amplitudes 10 and 8 give variances 100 and 64, a ratio of 0.64 that agrees; 10 and 7 give 0.49
  // and do not. For 4 and 3 the ratio is 0.56, enough at level 50 but not at 49.
  for (auto [level, amplitudeA, amplitudeB, weight] : {
           Case{100, 10, 8, 1}, Case{100, 10, 7, 0}, Case{100, 7, 10, 0}, Case{50, 4, 3, 1},
           Case{49, 4, 3, 0},                         // dark regions must agree more closely
           Case{200, 10, 0, 0}, Case{201, 10, 0, 1},  // too bright to tell
           Case{100, 32, 0, 1},                       // too busy to tell
       }) {
    EXPECT_EQ(textureWeight(checkerboard(level, amplitudeA), checkerboard(level, amplitudeB), mask, {0, 0, 49, 29}),
              weight)
        << level << " " << amplitudeA << " " << amplitudeB;
  }
}

TEST(BlockTexture, LooksOnlyAtTheFlattestBlocksUnderTheMask) {
  const TestImage a = checkerboard(100, 10);
  TestImage flatAtTheBottom = a.clone();
  // These ten rows hold ten whole blocks of 10 pixels, all flat, which rank before the textured
  // ones.
  fillPlane(flatAtTheBottom->luma().crop({0, 50, 102, 60}), 100);
  TestImage mask(51, 30, ZQ_COLOR_FMT_GRAY, 1);
  const InclusiveRect everything{-9, -9, INT32_MAX, 99};
  EXPECT_EQ(textureWeight(flatAtTheBottom, a, mask.fill(1), everything), 0);
  EXPECT_EQ(textureWeight(flatAtTheBottom, a, mask, {0, 27, 50, 29}), 1);  // too low for a block
  // The mask has half the image's size, so its last row covers image rows 58 and 59. Without those
  // 20 of its 100 pixels a bottom block is unusable, and the images are identical above it.
  fillPlane(mask->luma().crop({0, 29, 51, 30}), 0);
  EXPECT_EQ(textureWeight(flatAtTheBottom, a, mask, everything), 1);
}

TEST(BlockTexture, GrowsTheCellOnlyWhenBothSidesHaveTooManyBlocks) {
  // A variance of 1 just counts as texture in cells of 10 pixels, and is negligible in larger ones.
  const TestImage faint = checkerboard(100, 1, 210, 210);
  const TestImage flat = checkerboard(100, 0, 210, 210);
  // 210 by 209 pixels hold 21 by 20 blocks and the cell stays at 10; one more row makes it 21 by
  // 21. The flat image doubles as the mask, as its level is nonzero.
  EXPECT_EQ(textureWeight(faint, flat, flat, {0, 0, 209, 208}), 0);
  EXPECT_EQ(textureWeight(faint, flat, flat, {0, 0, 209, 209}), 1);
}

// A 240-pixel square, whose cells grow to 15 pixels: `level` with one pixel `raised` above it in every cell.
TestImage raisedInEachCell(int level, int raised) {
  TestImage image(240, 240);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 240; ++x) {
      image->luma().at(x, y) = static_cast<uint8_t>(level + (x % 15 == 7 && y % 15 == 7 ? raised : 0));
    }
  }
  return image;
}

TEST(BlockTexture, DecidesOnBothSidesOfEachLimit) {
  // With the pixel D above the rest, a cell's variance is D^2 / 225, and ten cells make D^2 / 50.625 per cent.
  struct Case {
    const char* what;
    int level, raisedA, raisedB;
    int spreadA = 0;         // a checkerboard of this amplitude in place of the raised pixels
    int maskedPixels = 225;  // of each cell
    float weight;
  };
  // Neighbouring cases lie on either side of a limit. Raising by 90 and 64 gives a ratio of 0.506,
  // and 63 gives 0.49; in the dark, 70 gives 0.605 and 69 gives 0.588.
  const Case cases[] = {
      {"160 and 80.9 per cent agree", 60, 90, 64, 0, 225, 1},
      {"160 and 78.4 do not", 60, 90, 63, 0, 225, 0},
      {"in the dark, 160 and 96.8 agree", 40, 90, 70, 0, 225, 1},
      {"in the dark, 160 and 94.0 do not", 40, 90, 69, 0, 225, 0},
      {"at a mean of 49, 160 and 94.0 do not", 49, 90, 69, 0, 225, 0},
      {"at a mean of 50 they do", 50, 90, 69, 0, 225, 1},
      {"9.6 per cent is no texture", 100, 22, 0, 0, 225, 1},
      {"10.4 is", 100, 23, 0, 0, 225, 0},
      {"a variance of 961 counts", 100, 0, 0, 31, 225, 0},
      {"one of 1024 is left out", 100, 0, 0, 32, 225, 1},
      {"214 pixels of 225 under the mask are enough", 100, 23, 0, 0, 214, 0},
      {"213 are not", 100, 23, 0, 0, 213, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage mask(240, 240);
    mask.fill(1);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 240; ++x) {
        // Clears the mask from pixel `maskedPixels` of the cell on, counting row by row. The
        // raised pixel is number 7 * 15 + 7 = 112, so it stays under the mask in both of the
        // reduced cases.
        if ((y % 15) * 15 + x % 15 >= c.maskedPixels) mask->luma().at(x, y) = 0;
      }
    }
    const TestImage a =
        c.spreadA > 0 ? checkerboard(c.level, c.spreadA, 240, 240) : raisedInEachCell(c.level, c.raisedA);
    EXPECT_EQ(textureWeight(a, raisedInEachCell(c.level, c.raisedB), mask, {0, 0, 239, 239}), c.weight);
  }
}

TEST(RectProjections, NeedToMeetOnOneAxisOnly) {
  // Sharing the single coordinate x = 10 is enough. The next case has a height that does not fit
  // an int32, so subtracting its ends would overflow.
  EXPECT_TRUE(rectProjectionsOverlap({0, 0, 10, 10}, {10, 50, 20, 60}));
  EXPECT_TRUE(rectProjectionsOverlap({0, 0, 10, 10}, {50, INT32_MIN, 60, INT32_MAX}));
  EXPECT_FALSE(rectProjectionsOverlap({0, 0, 10, 10}, {11, 11, 20, 20}));
}

TEST(ColorTransfer, UndoesABrightnessChangeMeasuredWhereBothImagesLie) {
  TestImage target = randomImage(80, 50, 2, ZQ_COLOR_FMT_NV21);
  TestImage source(64, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The source reaches 2 * 63 + 39 + 30 = 195, so no level wraps. Beyond these 64 by 40 pixels
      // the target stays random and would distort the table if it were counted.
      target->luma().at(x, y) = static_cast<uint8_t>(2 * x + y);
      source->luma().at(x, y) = static_cast<uint8_t>(2 * x + y + 30);
    }
  }
  std::array<uint8_t, 256> lut{};
  histogramMatchLut(*target, *source, nullptr, lut);
  EXPECT_EQ(lut[100], 70);
  applyColorTransfer(lut, *source);
  EXPECT_EQ(source->luma().at(40, 20), target->luma().at(40, 20));

  std::array<uint8_t, 256> identity{};
  std::iota(identity.begin(), identity.end(), uint8_t{0});
  // `lut` still holds the previous table here, so the identity must be written, not merely left
  // alone.
  histogramMatchLut(*target, *TestImage(8, 8, ZQ_COLOR_FMT_YUYV), nullptr, lut);
  EXPECT_EQ(lut, identity);
}

TEST(GradientMagnitude, AddsBothSlopesInPlace) {
  TestImage image(9, 7, ZQ_COLOR_FMT_GRAY, 1);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) image->luma().at(x, y) = static_cast<uint8_t>(200 - 20 * x + 6 * y);
  }
  // Source and destination are one image, so a pixel must not be overwritten while a neighbour
  // still needs it. Inside, the slopes 20 and 6 add up to 26; at the corner only half of each
  // remains, 10 + 3 = 13.
  gradientWeightMaps(*image, *image);
  TestImage interior(7, 5);
  EXPECT_TRUE(test::planesMatch(image->luma().crop({1, 1, 8, 6}), interior.fill(26)->luma()));
  EXPECT_EQ(image->luma().at(0, 0), 13);
}

}  // namespace
}  // namespace zelvorin::align

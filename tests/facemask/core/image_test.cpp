/*
 * Checks the image type and the conversions, crops and resizes built on it, for each pixel layout.
 * Most tests fill a source with a seeded pattern, run one operation and compare the result through
 * pixelOf, which finds the bytes of a pixel independently of the library's own kernels.
 * expectPixels repeats that over a whole image, and where chroma is shared between pixels it is
 * told to look only at the first pixel of each block. Other tests give exact bytes worked out by
 * hand or check the status for arguments that must be refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "facemask/core/colour_convert.h"
#include "facemask/core/resample.h"
#include "tests/facemask/core/test_image.h"
#include "tests/support/images.h"

namespace zelvorin::facemask {
namespace {

using enum MaskFormat;
using test::planesMatch;
using Bytes = std::vector<uint8_t>;
constexpr MaskStatus kOk = MaskStatus::kOk;
constexpr MaskFormat kPlanarFormats[] = {kNv21, kNv12, kPlanar420, kSemi422, kPlanar422};

// Y, Cb and Cr of a pixel, read byte by byte from each layout.
Colour pixelOf(const FaceMaskImage& image, int x, int y) {
  const auto at = [&](int plane, int column, int row) -> int { return image.bytes(plane).at(column, row); };
  // Two neighbouring columns share one chroma pair. For x = 3 the pair is 1, so a packed row has
  // its luma in byte 6, Cb in byte 5 and Cr in byte 7.
  const int pair = x / 2;
  switch (image.format) {
    case kPacked422: return {at(0, 2 * x, y), at(0, 4 * pair + 1, y), at(0, 4 * pair + 3, y)};
    case kNv21: return {at(0, x, y), at(1, 2 * pair + 1, y / 2), at(1, 2 * pair, y / 2)};
    case kNv12: return {at(0, x, y), at(1, 2 * pair, y / 2), at(1, 2 * pair + 1, y / 2)};
    case kPlanar420: return {at(0, x, y), at(1, pair, y / 2), at(2, pair, y / 2)};
    case kSemi422: return {at(0, x, y), at(1, 2 * pair, y), at(1, 2 * pair + 1, y)};
    case kPlanar422: return {at(0, x, y), at(1, pair, y), at(2, pair, y)};
    // Three bytes per pixel, in stored order. For kBgr the result is therefore blue, green and red
    // rather than Y, Cb and Cr, which is enough for comparing two images of that format.
    default: return {at(0, 3 * x, y), at(0, 3 * x + 1, y), at(0, 3 * x + 2, y)};
  }
}

// Expects pixel (x, y) of the image to be expected(x, y), at every `step`-th column and row.
template <typename Expected>
void expectPixels(const FaceMaskImage& image, int width, int height, Expected expected, int step = 1) {
  SCOPED_TRACE(static_cast<int>(image.format));
  ASSERT_EQ(image.bounds(), (ImageRect{0, 0, width, height}));
  for (int y = 0; y < height; y += step) {
    for (int x = 0; x < width; x += step) ASSERT_EQ(pixelOf(image, x, y), expected(x, y)) << x << ", " << y;
  }
}

// The image points into the vector, so a kernel writes straight into it and the vector must
// outlive the image. No pitch is set, which is enough for a single row.
FaceMaskImage rowOver(Bytes& bytes, int width) { return {kNone, width, 1, {bytes.data()}}; }

TEST(FaceMaskImage, AllocationRoundsPitchesAndRefusesUnknownFormats) {
  const TestMaskImage packed(kPacked422, 5, 3), nv21(kNv21, 5, 3), empty(kPlanar420, 0, 4);
  // Five packed pixels take 10 bytes, rounded up to 12. The chroma row of NV21 holds only the two
  // whole pairs, 4 bytes, so the fifth column has no pair of its own.
  EXPECT_EQ(packed->pitch[0], 12);
  EXPECT_EQ(nv21->pitch[0], 8);
  EXPECT_EQ(nv21->pitch[1], 4);
  EXPECT_EQ(empty->plane[0], nullptr);
  TestMaskImage other;
  EXPECT_EQ(allocMaskImage(kHeap, other.get(), kYccForLut, 4, 4), MaskStatus::kUnsupportedFormat);
  // The byte count is far beyond 32 bits. It has to be refused instead of wrapping round to a
  // small allocation.
  EXPECT_EQ(allocMaskImage(kHeap, other.get(), kBgr, INT32_MAX, 2), MaskStatus::kOutOfMemory);
}

TEST(FaceMaskImage, RepackingKeepsEverySampleOfTheWholeBlocks) {
  const auto check = [](MaskFormat from, MaskFormat to) {
    const TestMaskImage source(from, 7, 5, 1);
    TestMaskImage converted(to, 7, 5);
    ASSERT_EQ(convertMaskImage(source.get(), converted.get()), kOk);
    // With 5 rows, formats that halve chroma vertically have two whole blocks and so 4 usable
    // rows. The fifth row of the target must stay at zero.
    const int rows = from == kNv21 || from == kNv12 || from == kPlanar420 ? 4 : 5;
    // Narrowed only after the conversion, which needs equal sizes. This leaves the seventh column,
    // which has no complete pair, out of the comparison.
    converted->width = 6;
    expectPixels(*converted, 6, 5, [&](int x, int y) { return y < rows ? pixelOf(*source, x, y) : Colour{}; });
  };
  for (const MaskFormat format : kPlanarFormats) check(format, kPacked422);
  for (const MaskFormat format : {kPacked422, kNv21, kNv12, kYcc}) check(format, kYcc);

  const TestMaskImage planar(kPlanar420, 4, 4, 1);
  TestMaskImage ycc(kYcc, 4, 4), smaller(kPlanar420, 4, 2);
  EXPECT_EQ(convertMaskImage(planar.get(), ycc.get()), kOk);
  expectPixels(*ycc, 4, 4, [](int, int) { return Colour{}; });
  EXPECT_EQ(convertMaskImage(planar.get(), smaller.get()), MaskStatus::kBadValue);
  EXPECT_EQ(copyMaskImage(planar.get(), smaller.get()), MaskStatus::kBadValue);
}

TEST(ColourConvert, GivesTheKnownColours) {
  // White, black and red in BGR order. Read as RGB, the same third pixel is blue, hence the gray
  // value of 29 below.
  Bytes bgr = {255, 255, 255, 0, 0, 0, 0, 0, 255}, out(9);
  bgrToYcc(rowOver(bgr, 3), rowOver(out, 3));
  EXPECT_EQ(out, (Bytes{255, 128, 128, 0, 128, 128, 76, 85, 255}));
  rgbToGray(rowOver(bgr, 3), rowOver(out, 3));
  EXPECT_EQ(out[2], 29);
  EXPECT_EQ(yccToRgbPixel(0x4C55FF), 0xFE0000u);
  // Red and blue exceed 255 and are clamped, while green comes to 255 - 43.7 - 90.7, about 121 or
  // 0x79.
  EXPECT_EQ(yccToRgbPixel(0xFFFFFF), 0xFF79FFu);
}

// Red has a Cr of 255.5 and black of 128, so the mean tells whether it was taken before or after clamping.
TEST(ColourConvert, EachLayoutAveragesChromaItsOwnWay) {
  TestMaskImage bgr(kBgr, 8, 2);
  for (int y = 0; y < 2; ++y) bgr->row(y)[2] = 255;
  bgr->row(0)[5] = bgr->row(1)[5] = 1;  // a Cr of 128.5 beside it
  TestMaskImage packed(kPacked422, 8, 2), nv12(kNv12, 8, 2), planar(kPlanar420, 8, 2), blocks(kPacked422, 8, 2);
  bgrToPacked422(*bgr, *packed);
  bgrToNv12(*bgr, *nv12);
  bgrToPlanar420(*bgr, *planar);
  bgrToBlock422(*bgr, *blocks);
  EXPECT_EQ(pixelOf(*packed, 0, 0), (Colour{76, 107, 192}));
  EXPECT_EQ(pixelOf(*planar, 0, 0), (Colour{76, 107, 192}));
  // The exact Cb values are about 84.97 and 127.83, with a mean of 106.4 that gives 106. Rounded
  // first to 85 and 128 they average 106.5, which gives the 107 of the two layouts above.
  EXPECT_EQ(pixelOf(*nv12, 0, 0), (Colour{76, 106, 192}));
  // A block holds eight luma bytes, then four Cb and four Cr, so the chroma means of the first
  // pair stand at bytes 8 and 12.
  EXPECT_EQ(Bytes(blocks->row(0), blocks->row(1)),
            (Bytes{76, 0, 0, 0, 0, 0, 0, 0, 106, 128, 128, 128, 192, 128, 128, 128}));
}

TEST(ColourConvert, RoundTripsStayWithinTwoLevels) {
  const TestMaskImage colours(kBgr, 24, 16, 2), bgr(kBgr, 48, 32);
  for (int y = 0; y < 32; ++y) {
    // Each source pixel is doubled in both directions, so every chroma block has one colour and
    // averaging loses nothing. For i = 10 the index is 3 + 1, the green of source pixel 1.
    for (int i = 0; i < 3 * 48; ++i) bgr->row(y)[i] = colours->row(y / 2)[i / 6 * 3 + i % 3];
  }
  using Kernel = void (*)(const FaceMaskImage&, const FaceMaskImage&);
  const struct {
    MaskFormat storage;
    Kernel there, back;
  } trips[] = {{kYcc, bgrToYcc, yccToBgr},
               {kPacked422, bgrToPacked422, packed422ToBgr},
               {kNv12, bgrToNv12, nv12ToBgr},
               {kNv21, bgrToNv21, nv21ToBgr},
               {kSemi422, bgrToSemi422, semi422ToBgr},
               {kPlanar420, bgrToPlanar420, planar420ToBgr},
               {kPlanar422, bgrToPlanar422, nullptr},
               {kNone, bgrToPlanar444, planar444ToBgr},
               {kNone, bgrToBlock422, block422ToBgr}};
  const TestMaskImage ycc(kYcc, 48, 32);
  bgrToYcc(*bgr, *ycc);
  for (const auto& [storage, there, back] : trips) {
    // Layouts without a code get three planes of ample size.
    TestMaskImage stored(storage != kNone ? storage : kPlanar422, storage != kNone ? 48 : 96, 32), result(kBgr, 48, 32);
    stored->width = 48;
    there(*bgr, *stored);
    if (storage != kNone) expectPixels(*stored, 48, 32, [&](int x, int y) { return pixelOf(*ycc, x, y); });
    if (back == nullptr) continue;
    back(*stored, *result);
    EXPECT_TRUE(planesMatch(result->bytes(0), bgr->bytes(0), 2));
  }
}

TEST(ColourConvert, Packed422GrowsIntoBgrInPlace) {
  const TestMaskImage packed(kPacked422, 8, 3, 3), apart(kBgr, 8, 3), shared(kBgr, 8, 3);
  packed422ToBgr(*packed, *apart);
  FaceMaskImage source = *packed;
  // The header keeps the packed pitch of 16 bytes, while the output rows take 24. Output row 0
  // thus covers the start of input row 1, and the first output pair covers the second input pair,
  // so a conversion running forwards would destroy input it has yet to read.
  source.plane[0] = shared->plane[0];
  ASSERT_EQ(copyMaskImage(packed.get(), &source), kOk);
  packed422ToBgr(source, *shared);
  EXPECT_TRUE(planesMatch(shared->bytes(0), apart->bytes(0)));
}

TEST(Resample, CropsPickTheRightSamplesInEveryFormat) {
  const ImageRect rect = {4, 2, 28, 18};
  for (const MaskFormat format : {kNv21, kNv12, kPlanar420, kSemi422, kPlanar422, kYcc, kBgr, kPacked422}) {
    const TestMaskImage source(format, 32, 20, 4);
    TestMaskImage same, half;
    ASSERT_EQ(cropScaleMaskImage(kHeap, source.get(), &rect, same.get(), 1), kOk);
    expectPixels(*same, 24, 16, [&](int x, int y) { return pixelOf(*source, x + 4, y + 2); });
    ASSERT_EQ(cropScaleMaskImage(kHeap, source.get(), &rect, half.get(), 2), kOk);
    const auto halved = [&](int x, int y) {
      const Colour own = pixelOf(*source, 2 * x + 4, 2 * y + 2);
      // A packed pair takes the chroma of its second pixel.
      const Colour chroma = format == kPacked422 ? pixelOf(*source, 2 * x + 6, 2 * y + 2) : own;
      // For a packed image, output pixel 0 has its luma from source column 4 and its chroma from
      // column 6.
      return Colour{own.c0, chroma.c1, chroma.c2};
    };
    // Odd output pixels are skipped because they share the chroma of their even neighbour, not
    // that of the source pixel they were taken from.
    expectPixels(*half, 12, 8, halved, 2);
  }
}

TEST(Resample, AnOddCornerMovesOntoTheChromaBlockOfInterleavedFrames) {
  const ImageRect rect = {3, 3, 9, 9};
  const TestMaskImage nv21(kNv21, 16, 16, 5), planar(kPlanar420, 16, 16, 5);
  TestMaskImage fromNv21, fromPlanar;
  ASSERT_EQ(cropScaleMaskImage(kHeap, nv21.get(), &rect, fromNv21.get(), 1), kOk);
  ASSERT_EQ(cropScaleMaskImage(kHeap, planar.get(), &rect, fromPlanar.get(), 1), kOk);
  // The corner moves from (3, 3) to (2, 2) and the size stays 6 by 6. In the planar frame the luma
  // is cut exactly at (3, 3).
  EXPECT_TRUE(planesMatch(fromNv21->bytes(0), nv21->bytes(0).crop({2, 2, 8, 8})));
  EXPECT_TRUE(planesMatch(fromPlanar->bytes(0), planar->bytes(0).crop(rect)));
}

TEST(Resample, ResizesAndDecimationAgreeOnAWholeFactor) {
  for (const MaskFormat format : {kNv21, kPlanar420, kSemi422, kPlanar422, kYcc, kBgr}) {
    const TestMaskImage source(format, 24, 12, 6);
    const auto everyThird = [&](int x, int y) { return pixelOf(*source, 3 * x, 3 * y); };
    TestMaskImage resized(format, 8, 4), decimated(format, 8, 4), allocatedHere;
    ASSERT_EQ(resizeMaskImageNearest(kHeap, source.get(), resized.get()), kOk);
    // Output column 1 shares pair 0 with column 0, while its source column 3 belongs to pair 1, so
    // only even columns and rows can match in full.
    expectPixels(*resized, 8, 4, everyThird, 2);
    ASSERT_EQ(decimateMaskImage(kHeap, source.get(), decimated.get(), 3, 3), kOk);
    expectPixels(*decimated, 8, 4, everyThird, 2);
    if (format != kBgr) continue;
    ASSERT_EQ(decimateBgr(kHeap, 3, source.get(), allocatedHere.get()), kOk);
    // BGR pixels share nothing, so here each one is compared.
    expectPixels(*allocatedHere, 8, 4, everyThird);
  }
}

TEST(Resample, BilinearShrinkInterpolatesEvenASingleRow) {
  TestMaskImage source(kBgr, 3, 1), shrunk(kBgr, 2, 1), wider(kBgr, 4, 1);
  std::ranges::copy(Bytes{10, 20, 30, 100, 0, 255, 201, 50, 255}, source->row(0));
  ASSERT_EQ(resizeBgrBilinear(source.get(), shrunk.get()), kOk);
  // The second output pixel lies at source position 1.5, halfway between the last two pixels: 100
  // and 201 give 150.5, cut to 150.
  EXPECT_EQ(Bytes(shrunk->row(0), shrunk->row(0) + 6), (Bytes{10, 20, 30, 150, 25, 255}));
  EXPECT_EQ(resizeBgrBilinear(source.get(), wider.get()), kOk);
  EXPECT_EQ(pixelOf(*wider, 0, 0), Colour{});
}

TEST(Resample, RefusesWhatWouldLeaveTheImageOrHaveNoPixels) {
  const TestMaskImage packed(kPacked422, 8, 8, 7), nv12(kNv12, 8, 8, 7);
  TestMaskImage out, empty(kNv12, 0, 4), small(kNv12, 4, 4);
  // In turn: a negative left side, a bottom below the last row, a width of one pixel where a
  // packed pair needs two, and a bottom above the top.
  for (const ImageRect& rect : {ImageRect{-2, 0, 4, 4}, {0, 0, 4, 9}, {2, 0, 3, 4}, {0, 5, 4, 2}}) {
    EXPECT_EQ(cropMaskImage(kHeap, packed.get(), &rect, out.get()), MaskStatus::kBadValue);
  }
  const ImageRect inverted = {0, 6, 4, 2}, beyond = {-20, -20, 20, 20};
  EXPECT_EQ(cropScaleMaskImage(kHeap, nv12.get(), &inverted, out.get(), 1), MaskStatus::kBadValue);
  EXPECT_EQ(cropScaleMaskImage(kHeap, nv12.get(), &beyond, out.get(), 0), MaskStatus::kBadValue);
  EXPECT_EQ(resizeMaskImageNearest(kHeap, nv12.get(), empty.get()), MaskStatus::kBadValue);
  EXPECT_EQ(decimateMaskImage(kHeap, nv12.get(), small.get(), 0, 2), MaskStatus::kBadValue);

  ASSERT_EQ(cropScaleMaskImage(kHeap, nv12.get(), &beyond, out.get(), 1), kOk);
  // Unlike cropMaskImage, this crop may reach outside the image and repeats its edge. Output pixel
  // 39 lies at source position 19, which is held at the last pixel, 7.
  EXPECT_EQ(pixelOf(*out, 39, 39), pixelOf(*nv12, 7, 7));
}

}  // namespace
}  // namespace zelvorin::facemask

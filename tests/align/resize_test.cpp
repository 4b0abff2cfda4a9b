/*
 * Checks the image and map resizers against slow references that work out one output element at a
 * time, and against copies or hand-computed positions where those suffice. Sources are mostly
 * random, so a sample taken one pixel off shows up as a mismatch. Byte images are compared with a
 * bilinear sampler that rounds fractions to 1/256. The map references come in two strengths:
 * ramps, whose values reveal where a sample was taken, and a single-precision model that has to
 * agree in each bit. The remaining tests pin down clipping, rejected arguments, plane layouts and
 * what happens when an allocation fails.
 */
#include <cmath>
#include <functional>
#include <random>

#include "align/resize/bilinear.h"
#include "align/resize/decimate.h"
#include "align/resize/digital_zoom.h"
#include "align/resize/downscale.h"
#include "align/resize/halve.h"
#include "align/resize/map_resize.h"
#include "align/resize/nearest.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::align {
namespace {

using test::imagesMatch;
using test::planesMatch;
using test::randomImage;
using test::TestImage;

// Source and destination size of one case, in pixels; unpacked by structured bindings, so the
// order of the fields matters.
struct Sizes {
  int srcWidth, srcHeight, dstWidth, dstHeight;
};

// Bilinear reference for one byte. Fractions are rounded to 1/256, so 2.3 becomes pixel 2 with
// weight 77/256 on pixel 3, and the blended result is truncated, not rounded. The position must
// not be negative, because the cast to int rounds towards zero. At the last column or row the
// second neighbour is the edge pixel itself.
uint8_t bilinearAt(Plane<const uint8_t> src, double x, double y) {
  const int left = static_cast<int>(x);
  const int top = static_cast<int>(y);
  const int right = std::min(left + 1, src.width - 1);
  const int bottom = std::min(top + 1, src.height - 1);
  const double fx = std::round((x - left) * 256) / 256;
  const double fy = std::round((y - top) * 256) / 256;
  return static_cast<uint8_t>((src.at(left, top) * (1 - fx) + src.at(right, top) * fx) * (1 - fy) +
                              (src.at(left, bottom) * (1 - fx) + src.at(right, bottom) * fx) * fy);
}

// Maps the centre of a destination pixel to a source coordinate. Shrinking 13 pixels to 1 gives
// 0.5 * 13 - 0.5 = 6, the middle pixel. When enlarging, the first positions come out negative and
// are raised to 0; the upper end is not limited here, so callers have to clamp it.
double centrePosition(int index, int srcLength, int dstLength) {
  return std::max((index + 0.5) * srcLength / dstLength - 0.5, 0.0);
}

TEST(Bilinear, SamplesAtPixelCentres) {
  for (auto [srcWidth, srcHeight, width, height] :
       {Sizes{200, 90, 77, 41}, Sizes{13, 9, 71, 37}, Sizes{1, 1, 5, 3}, Sizes{9, 9, 1, 1}}) {
    const TestImage src = randomImage(srcWidth, srcHeight, 1, ZQ_COLOR_FMT_YUV444P, 1);
    TestImage dst(width, height, ZQ_COLOR_FMT_YUV444P, 2);
    TestImage expected = dst.clone();
    for (int plane = 0; plane < 3; ++plane) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // The loop runs over the full luma size in each of the three planes, which is right only
          // because YUV444P does not subsample its chroma.
          expected->bytes(plane).at(x, y) =
              bilinearAt(src->bytes(plane), centrePosition(x, srcWidth, width), centrePosition(y, srcHeight, height));
        }
      }
    }
    ASSERT_EQ(resizeBilinearRect(kHeap, *src, *dst), Status::kOk);
    EXPECT_TRUE(imagesMatch(*dst, *expected)) << srcWidth;
    EXPECT_TRUE(dst.paddingIntact());
  }
}

TEST(Bilinear, SubsampledChromaComesFromTheNearestPixel) {
  // Shrinking by 3 puts destination pixel i exactly on source pixel 3i + 1.
  const auto shrunk = [](const TestImage& src) {
    TestImage dst(src->width / 3, src->height / 3, src->format);
    EXPECT_EQ(resizeBilinearRect(kHeap, *src, *dst), Status::kOk);
    return dst;
  };
  // Byte 5 of a chroma row is the second byte of pair 2, which belongs to pixel 4. That pixel lies
  // on source pixel 13, in pair 6, whose second byte is 13. Likewise chroma row 8 stands for row
  // 16, which lies on source row 49 and so on chroma row 24.
  const TestImage nv21 = randomImage(45, 57, 2, ZQ_COLOR_FMT_NV21);
  EXPECT_EQ(shrunk(nv21)->chroma().at(5, 8), nv21->chroma().at(13, 24));
  EXPECT_EQ(shrunk(nv21)->chroma().at(14, 0), nv21->chroma().at(42, 0));
  // NV16 halves its chroma only horizontally: row 18 maps to 3 * 18 + 1 = 55 directly, while the
  // column still goes through pairs.
  const TestImage nv16 = randomImage(45, 57, 3, ZQ_COLOR_FMT_NV16);
  EXPECT_EQ(shrunk(nv16)->bytes(1).at(4, 18), nv16->bytes(1).at(12, 55));
  const TestImage i420 = randomImage(45, 57, 4, ZQ_COLOR_FMT_I420);
  EXPECT_EQ(shrunk(i420)->bytes(2).at(6, 8), i420->bytes(2).at(18, 24));
  // Luma sits in the even bytes, so pixel 3 comes from pixel 10. Byte 7 is the second chroma byte
  // of the pair of pixels 2 and 3; pixel 2 lies on source pixel 7, whose pair keeps that byte at 2
  // * 7 + 1.
  const TestImage yuyv = randomImage(45, 57, 5, ZQ_COLOR_FMT_YUYV);
  EXPECT_EQ(shrunk(yuyv)->bytes(0).at(2 * 3, 2), yuyv->bytes(0).at(2 * 10, 7));
  EXPECT_EQ(shrunk(yuyv)->bytes(0).at(2 * 3 + 1, 2), yuyv->bytes(0).at(2 * 7 + 1, 7));

  // An odd source has no chroma for its last row and column, which an enlargement reaches.
  for (const TestImage* src : {&nv21, &nv16, &i420, &yuyv}) {
    // Only the status and the padding are checked here, not the pixel values.
    TestImage large(101, 131, (*src)->format, 1);
    EXPECT_EQ(resizeBilinearRect(kHeap, **src, *large), Status::kOk);
    EXPECT_TRUE(large.paddingIntact());
  }
}

TEST(Bilinear, ClipsTheCallersRectangleAndCopiesWhenItFits) {
  const TestImage src = randomImage(40, 30, 6, ZQ_COLOR_FMT_NV12);
  TestImage dst(30, 30);
  // Clipping to the 40 by 30 source leaves 30 by 30, exactly the destination size, so the result
  // has to be a plain copy. The clipped rectangle is written back to the caller's variable, which
  // the crop below relies on.
  ImageRect rect{10, -10, 500, 400};
  ASSERT_EQ(resizeBilinearRect(kHeap, *src, *dst, &rect), Status::kOk);
  EXPECT_EQ(rect, (ImageRect{10, 0, 40, 30}));
  EXPECT_TRUE(planesMatch(dst->luma(), src->luma().crop(rect)));

  // This rectangle begins to the right of the 40-pixel-wide source, so clipping leaves nothing of
  // it.
  ImageRect outside{50, 0, 60, 30};
  CropRect undefined{NAN, 0, 10, 10};
  EXPECT_EQ(resizeBilinearRect(kHeap, *src, *dst, &outside), Status::kBadArgument);
  EXPECT_EQ(resizeBilinearCrop(kHeap, *src, *dst, &undefined), Status::kBadArgument);
  EXPECT_EQ(resizeBilinearRect(kHeap, *dst, *src), Status::kBadArgument);
  EXPECT_EQ(scaleWithWorkers(kHeap, *src, *TestImage(8, 8, ZQ_COLOR_FMT_NV12)), Status::kUnsupported);
}

// The line occupies column 21 alone. Destination pixel 10 has its centre at 10.5 * 41 / 21 - 0.5 =
// 20, where bilinear sampling would give column 21 no weight and lose the line. The scaler must
// still return the full 255 there, and 0 in the neighbouring pixels.
TEST(MaskScaling, KeepsAThinLine) {
  TestImage mask(41, 8);
  mask.fill(0);
  fillPlane(mask->luma().crop({21, 0, 22, 8}), 255);
  TestImage dst(21, 1);
  ASSERT_EQ(scaleWithWorkers(kHeap, *mask, *dst), Status::kOk);
  for (int x = 0; x < 21; ++x) EXPECT_EQ(dst->luma().at(x, 0), x == 10 ? 255 : 0);
}

// Going from zoom 1.5 to 3 enlarges the central 32 by 16 pixels, which start at (16, 8). Corner
// pixels map onto corner pixels here, unlike the pixel-centre rule above. The size 63 by 31 makes
// the step exactly 31 / 62 = 1/2, so the last column lands on 16 + 31 = 47.
TEST(DigitalZoom, EnlargesTheCentreFromCornerToCorner) {
  const TestImage src = randomImage(64, 32, 7, ZQ_COLOR_FMT_NV21);
  TestImage dst(63, 31, ZQ_COLOR_FMT_NV21);
  ASSERT_EQ(centredDigitalZoom(kHeap, *src, *dst, 1.5f, 3), Status::kOk);
  for (int y = 0; y < 31; ++y) {
    for (int x = 0; x < 63; ++x) ASSERT_EQ(dst->luma().at(x, y), bilinearAt(src->luma(), 16 + x / 2.0, 8 + y / 2.0));
  }
}

TEST(DigitalZoom, CopiesWhenTheZoomIsCloseOrSenseless) {
  const TestImage src = randomImage(16, 12, 8, ZQ_COLOR_FMT_NV21);
  // A zero, negative or NaN zoom of the source gives no usable ratio, and the call then succeeds
  // with an unscaled copy.
  for (auto [own, wanted] : {std::pair{1.0f, 1.04f}, {0.0f, 2.0f}, {-1.0f, 2.0f}, {NAN, 2.0f}}) {
    TestImage dst(16, 12, ZQ_COLOR_FMT_NV21);
    ASSERT_EQ(centredDigitalZoom(kHeap, *src, *dst, own, wanted), Status::kOk);
    EXPECT_TRUE(imagesMatch(*dst, *src)) << own;
  }

  // From 0.05 of missing zoom on, the image is enlarged.
  TestImage zoomed(16, 12, ZQ_COLOR_FMT_NV21);
  ASSERT_EQ(centredDigitalZoom(kHeap, *src, *zoomed, 1.0f, 1.051f), Status::kOk);
  EXPECT_FALSE(imagesMatch(*zoomed, *src));

  TestImage dst(16, 12, ZQ_COLOR_FMT_NV21);
  uint32_t flag = 1;
  // The limit lies between 2.02, which copies and clears the flag, and 2.0205, which is refused
  // and leaves the flag as it was.
  EXPECT_EQ(copyIfZoomMatches(*src, *dst, flag, 2, 2.03f), Status::kBadArgument);
  EXPECT_EQ(copyIfZoomMatches(*src, *dst, flag, 2, 2.0205f), Status::kBadArgument);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(copyIfZoomMatches(*src, *dst, flag, 2, 2.02f), Status::kOk);
  EXPECT_EQ(flag, 0u);
  EXPECT_TRUE(imagesMatch(*dst, *src));
}

TEST(Downscale, IsDecimationThenBilinear) {
  const TestImage src = randomImage(420, 330, 9, ZQ_COLOR_FMT_NV21);
  const ImageRect rect{10, 6, 410, 326};
  const InclusiveRect corners = toInclusive(rect);
  struct Case {
    int width, height, factor;
  };
  // The expected factor follows the width ratio alone, as the largest of 2, 4 and 8 that does not
  // exceed it. For 101 by 75 the width ratio is 3.96, giving 2 although the height ratio is 4.27.
  // For 90 by 200 it is 4.44, giving 4 although the height shrinks only by 1.6.
  for (auto [width, height, factor] : {Case{101, 75, 2}, Case{200, 160, 2}, Case{90, 200, 4}, Case{30, 20, 8}}) {
    TestImage decimated(400 / factor, 320 / factor);
    TestImage expected(width, height);
    ASSERT_EQ(decimateByFactor(src.get(), decimated.get(), &corners, factor), Status::kOk);
    ASSERT_EQ(resizeBilinearRect(kHeap, *decimated, *expected), Status::kOk);

    TestImage dst(width, height);
    DownscaleJob job;
    startDownscaleThread(*src, *TestImage(0, 0), &rect, job);  // a second start waits for the first
    startDownscaleThread(*src, *dst, &rect, job);
    // The join has to come before the comparison, since the worker may still be writing to the
    // destination until then.
    ASSERT_EQ(joinDownscaleThread(job), Status::kOk);
    EXPECT_TRUE(imagesMatch(*dst, *expected)) << width;
  }

  // A span one short of a multiple of the factor decimates into one block more, the partial one repeating its
  // neighbour.
  const ImageRect odd{10, 6, 413, 329};
  const InclusiveRect oddCorners = toInclusive(odd);
  // The span is 403 by 323, and rounding up to blocks of 4 gives 101 by 81.
  TestImage decimated(101, 81);
  TestImage expected(100, 80);
  ASSERT_EQ(decimateByFactor(src.get(), decimated.get(), &oddCorners, 4), Status::kOk);
  for (int y = 0; y < 80; ++y) decimated->luma().at(100, y) = decimated->luma().at(99, y);
  // The column has to be repaired before this row is copied: the copy is 101 wide and takes the
  // corner from the repaired end of row 79.
  std::copy_n(decimated->luma().row(79), 101, decimated->luma().row(80));
  ASSERT_EQ(resizeBilinearRect(kHeap, *decimated, *expected), Status::kOk);
  TestImage dst(100, 80);
  ASSERT_EQ(downscaleImage(kHeap, *src, *dst, &odd), Status::kOk);
  EXPECT_TRUE(imagesMatch(*dst, *expected));
}

// A flat source must give a flat result at any ratio, so a pixel left unwritten, or blended with
// something beyond the source, differs from 200. The sizes include ratios just below 4, and 90 by
// 2, where the width shrinks tenfold and the height not at all.
TEST(Downscale, LeavesNoBlackEdge) {
  for (auto [srcWidth, srcHeight, width, height] :
       {Sizes{204, 100, 51, 25}, Sizes{203, 99, 51, 25}, Sizes{204, 100, 47, 23}, Sizes{50, 50, 33, 31},
        Sizes{90, 2, 9, 2}}) {
    TestImage src(srcWidth, srcHeight, ZQ_COLOR_FMT_NV12);
    TestImage dst(width, height);
    TestImage flat(width, height);
    ASSERT_EQ(downscaleImage(kHeap, *src.fill(200), *dst.fill(0)), Status::kOk);
    EXPECT_TRUE(imagesMatch(*dst, *flat.fill(200))) << srcWidth << " to " << width;
  }
  TestImage src(50, 50, ZQ_COLOR_FMT_NV12);
  TestImage planar(33, 31, ZQ_COLOR_FMT_YUV444P);
  ASSERT_EQ(downscaleImage(kHeap, *src.fill(200), *planar.fill(0)), Status::kOk);
  EXPECT_TRUE(imagesMatch(*planar, *planar.clone().fill(200)));
}

// Each resizer is run with allocations failing in turn. The destination starts with reproducible
// random content, so comparing it with a second image from the same seed tells whether anything
// was written: it must be unchanged exactly when the fault struck.
TEST(Resizers, WriteNothingWhenMemoryRunsOut) {
  const TestImage src = randomImage(120, 90, 10);
  const std::function<Status(const PlanarImage&)> resizers[] = {
      [&](const PlanarImage& dst) { return resizeBilinearRect(kHeap, *src, dst); },
      [&](const PlanarImage& dst) { return scaleWithWorkers(kHeap, *src, dst); },
      [&](const PlanarImage& dst) { return downscaleImage(kHeap, *src, dst); },
      [&](const PlanarImage& dst) { return downscaleByHalving(kHeap, *src, dst); }};
  for (const auto& resize : resizers) {
    const int faults = test::failEachAllocation([&](const test::AllocationFault& fault) {
      const TestImage dst = randomImage(37, 28, 11);
      const Status status = resize(*dst);
      EXPECT_EQ(status, fault.struck() ? Status::kOutOfMemory : Status::kOk);
      EXPECT_EQ(bool{imagesMatch(*dst, *randomImage(37, 28, 11))}, fault.struck());
    });
    // Without this, a resizer whose allocations the harness did not see would pass untested.
    EXPECT_GT(faults, 0);
  }
}

TEST(Nearest, StepsInFixedPointAndStaysInsideTheRectangle) {
  for (auto [srcWidth, srcHeight, width, height] :
       {Sizes{1000, 9, 500, 5}, Sizes{100, 3, 4000, 11}, Sizes{3, 100, 3, 4000}, Sizes{40000, 1, 333, 2}}) {
    const TestImage src = randomImage(srcWidth + 2, srcHeight + 1, 12);
    // The far corner is left at the largest integer to require clipping. The source has two
    // columns and one row more than the case states, and these lie outside the rectangle, so a
    // sampler that ignores its origin reads the wrong pixels.
    const ImageRect rect{2, 1, INT32_MAX, INT32_MAX};
    TestImage dst(width, height);
    resizeNearestParallel(*src, &rect, *dst);
    // The step is a 16.16 fixed-point ratio, rounded down and then raised by one unit. That extra
    // unit can overshoot: from 100 to 4000 the step is 1639, and index 3999 gives 3999 * 1639 /
    // 65536 = 100, which is limited to 99. The 64-bit type is needed because 40000 * 65536 does
    // not fit in 32 bits.
    const auto pick = [](int64_t index, int64_t from, int to) {
      return static_cast<int>(std::min(index * (from * 65536 / to + 1) / 65536, from - 1));
    };
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(dst->luma().at(x, y), src->luma().at(2 + pick(x, srcWidth, width), 1 + pick(y, srcHeight, height)));
      }
    }
  }
}

// One channel of pixel (x, y) of the halved plane.
uint8_t halvedAt(Plane<const uint8_t> src, int channels, int channel, int x, int y) {
  // Weights are 1, 2, 1 per axis inside the plane. Taps outside count 0, and a centre on the first
  // or last pixel counts 1 instead of 2. Thus output column 0 averages source columns 0 and 1
  // equally.
  const auto weightOf = [](int tap, int centre, int length) {
    if (tap < 0 || tap >= length) return 0;
    return tap == centre && centre > 0 && centre < length - 1 ? 2 : 1;
  };
  int sum = 0;
  int total = 0;
  for (int row = 2 * y - 1; row <= 2 * y + 1; ++row) {
    for (int column = 2 * x - 1; column <= 2 * x + 1; ++column) {
      // The plane's width counts bytes, so it is divided by the channel count to get pixels. The
      // product is 0 for a tap outside the plane, which also keeps the read below within bounds.
      const int weight = weightOf(row, 2 * y, src.height) * weightOf(column, 2 * x, src.width / channels);
      if (weight > 0) sum += weight * src.at(column * channels + channel, row);
      total += weight;
    }
  }
  // The total is 16 in the interior and smaller at the edges; the quotient is rounded down.
  return static_cast<uint8_t>(sum / total);
}

TEST(Halving, FiltersEveryPlane) {
  struct Case {
    uint32_t format;
    Sizes sizes;
  };
  // Odd lengths may be halved either way: 5 becomes 3 here, while 151 becomes 75 and 9 becomes 4.
  for (auto [format, sizes] : {Case{ZQ_COLOR_FMT_GRAY, {5, 5, 3, 3}}, Case{ZQ_COLOR_FMT_GRAY, {151, 9, 75, 4}},
                               Case{ZQ_COLOR_FMT_YUV444P, {2, 2, 1, 1}}, Case{ZQ_COLOR_FMT_I420, {22, 14, 11, 7}},
                               Case{ZQ_COLOR_FMT_NV21, {156, 14, 78, 7}}}) {
    const TestImage src = randomImage(sizes.srcWidth, sizes.srcHeight, 13, format, 1);
    TestImage dst(sizes.dstWidth, sizes.dstHeight, format, 3);
    ASSERT_EQ(halveImage(*src, *dst), Status::kOk);
    for (int plane = 0; plane < 3; ++plane) {
      const int channels = plane == 1 && isNv12OrNv21(format) ? 2 : 1;
      const Plane<uint8_t> out = dst->bytes(plane);
      for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
          ASSERT_EQ(out.at(x, y), halvedAt(src->bytes(plane), channels, x % channels, x / channels, y)) << format;
        }
      }
    }
    EXPECT_TRUE(dst.paddingIntact());
  }
}

TEST(Halving, HalvesAgainOnlyWhenBothSidesAreDouble) {
  const TestImage src = randomImage(160, 120, 14, ZQ_COLOR_FMT_NV21);
  TestImage half(80, 60, ZQ_COLOR_FMT_NV21);
  ASSERT_EQ(halveImage(*src, *half), Status::kOk);
  // Halving once gives 80 by 60. For height 30 both sides are double again, so a second halving
  // follows. For 22 the height is not double, and the half-size image is resized bilinearly. For
  // 62 even the first halving would need 124 source rows, so the source itself is resized.
  for (int height : {30, 22, 62}) {
    TestImage dst(40, height, ZQ_COLOR_FMT_NV21);
    TestImage expected = dst.clone();
    ASSERT_EQ(
        height == 30 ? halveImage(*half, *expected) : resizeBilinearRect(kHeap, height > 60 ? *src : *half, *expected),
        Status::kOk);
    ASSERT_EQ(downscaleByHalving(kHeap, *src, *dst), Status::kOk);
    EXPECT_TRUE(imagesMatch(*dst, *expected)) << height;
  }
  EXPECT_EQ(downscaleByHalving(kHeap, *src, *TestImage(40, 30)), Status::kBadArgument);
}

TEST(Halving, CropsToARectangleOrFramesTheSourceInIt) {
  const TestImage src = randomImage(20, 10, 15);
  const ImageRect inner{4, 2, 14, 8};
  TestImage cropped(10, 6);
  ASSERT_EQ(downscaleByHalving(kHeap, *src, *cropped, &inner), Status::kOk);
  EXPECT_TRUE(planesMatch(cropped->luma(), src->luma().crop(inner)));

  // The rectangle extends 4 columns and 2 rows beyond the source on each side, so the source
  // appears unscaled at (4, 2). The destination is filled with 9 beforehand to show that the frame
  // is really set to 0.
  const ImageRect outer{-4, -2, 24, 12};
  TestImage framed(28, 14);
  ASSERT_EQ(downscaleByHalving(kHeap, *src, *framed.fill(9), &outer), Status::kOk);
  EXPECT_TRUE(planesMatch(framed->luma().crop({4, 2, 24, 12}), src->luma()));
  EXPECT_EQ(framed->luma().at(3, 5), 0);
}

// Maps that hold their own column and row, so that a resized entry tells where it was taken.
struct Ramps {
  Ramps(int width, int height) : columns(width * height), rows(width * height) {
    // The planes point into this object's own vectors, so a copy would still refer to the
    // original's storage. They also let a const object serve as a destination.
    x = {columns.data(), width, height};
    y = {rows.data(), width, height};
    for (int i = 0; i < width * height; ++i) {
      columns[i] = static_cast<float>(i % width);
      rows[i] = static_cast<float>(i / width);
    }
  }
  std::vector<float> columns, rows;
  Plane<float> x, y;
};

TEST(MapResize, SamplesAtPixelCentresAndScalesTheValues) {
  for (auto [srcWidth, srcHeight, width, height] :
       {Sizes{100, 31, 200, 97}, Sizes{200, 90, 67, 7}, Sizes{12, 9, 12, 9}, Sizes{1, 1, 4, 5}}) {
    const Ramps src(srcWidth, srcHeight);
    const Ramps dst(width, height);
    ASSERT_EQ(resizeTableParallel(src.x, src.y, dst.x, dst.y, 3), Status::kOk);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // On a ramp, linear interpolation returns the sampling position itself, so the expected
        // value is simply the clamped position times the scale of 3.
        ASSERT_NEAR(dst.x.at(x, y), 3 * std::min(centrePosition(x, srcWidth, width), srcWidth - 1.0), 1e-3);
        ASSERT_NEAR(dst.y.at(x, y), 3 * std::min(centrePosition(y, srcHeight, height), srcHeight - 1.0), 1e-3);
      }
    }
  }
}

// The resize of a map pair written out in single precision: per column and per row a source index and fraction, a
// horizontal blend that skips fractions of 1e-5 or less, a scale, then a vertical blend.
struct Taps {
  std::vector<int> index;
  std::vector<float> fraction;

  // Entries that are not set later keep the edge index with fraction 0, and so repeat that sample.
  explicit Taps(int count, int edge = 0) : index(count, edge), fraction(count, 0) {}
  void set(int i, float position) {
    index[i] = static_cast<int>(position);
    fraction[i] = position - static_cast<float>(index[i]);
  }
};

// When enlarging, the outer entries whose centres may fall beyond the first or last source sample
// repeat that sample. From 64 to 640 the border is 576 / 128 + 1 = 5: entry 4 would lie at 4.5 /
// 10 - 0.5 = -0.05, entry 5 lies at 0.05.
Taps centreTaps(int srcLength, int dstLength) {
  const int border = srcLength > dstLength ? 0 : (dstLength - srcLength) / (2 * srcLength) + 1;
  Taps taps(dstLength, srcLength - 1);
  std::fill_n(taps.index.begin(), border, 0);
  // Step and start are worked out in double and narrowed once; the positions are then formed in
  // float. Another order of operations could round differently and break the exact comparison.
  const auto step = static_cast<float>(static_cast<double>(srcLength) / dstLength);
  const auto start = static_cast<float>((border + 0.5) * srcLength / dstLength - 0.5);
  for (int i = border; i < dstLength - border; ++i) taps.set(i, step * static_cast<float>(i - border) + start);
  return taps;
}

// The position is accumulated by repeated float additions, not multiplied out, since the two round
// differently. Starting at -0.3 with step 1, entry 0 takes sample 0 and entry 1 lies at 0.7. Once
// the last sample is reached, the remaining entries keep the edge index, so the step must be
// positive.
Taps windowTaps(int srcLength, int dstLength, float position, float step) {
  Taps taps(dstLength, srcLength - 1);
  int i = 0;
  for (; i < dstLength && position <= 0; ++i) taps.index[i] = 0, position += step;
  for (; i < dstLength && position < static_cast<float>(srcLength - 1); ++i) taps.set(i, position), position += step;
  return taps;
}

std::vector<float> resizedMap(Plane<const float> src, const Taps& columns, const Taps& rows, float scale) {
  const auto resampled = [&](int y) {
    std::vector<float> row;
    for (size_t c = 0; c < columns.index.size(); ++c) {
      const float* s = src.row(y) + columns.index[c];
      const float f = columns.fraction[c];
      // Skipping tiny fractions also keeps s[1] from being read past the row, because entries on
      // the last column have fraction 0. The scale is applied before the vertical blend, and that
      // order affects the last bits.
      row.push_back(scale * (static_cast<double>(f) > 1e-5 ? s[0] + f * (s[1] - s[0]) : s[0]));
    }
    return row;
  };
  std::vector<float> out;
  for (size_t r = 0; r < rows.index.size(); ++r) {
    const int y = rows.index[r];
    const std::vector<float> upper = resampled(std::min(y, src.height - 1));
    // The last row has no row below it to blend with.
    if (y >= src.height - 1) {
      out.insert(out.end(), upper.begin(), upper.end());
      continue;
    }
    const std::vector<float> lower = resampled(y + 1);
    for (size_t c = 0; c < upper.size(); ++c) out.push_back(upper[c] + rows.fraction[r] * (lower[c] - upper[c]));
  }
  return out;
}

// Both maps share one buffer, x in the first half and y in the second. Destinations use another
// seed than sources, so entries left unwritten do not pass for results.
struct RandomMaps {
  RandomMaps(int width, int height, uint32_t seed) : values(2 * width * height) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> spread(-50, 50);
    for (float& value : values) value = spread(random);
    x = {values.data(), width, height};
    y = {values.data() + width * height, width, height};
  }
  std::vector<float> values;
  Plane<float> x, y;
};

// Copies a map for exact comparison, taking its rows to follow one another without gaps.
std::vector<float> valuesOf(Plane<const float> map) { return {map.data, map.data + map.width * map.height}; }

TEST(MapResize, MatchesItsSinglePrecisionArithmeticToTheBit) {
  constexpr float kScale = 1.37f;
  for (auto [srcWidth, srcHeight, width, height] : {Sizes{37, 29, 101, 83}, Sizes{200, 90, 67, 7}, Sizes{12, 9, 12, 9},
                                                    Sizes{1, 3, 4, 13}, Sizes{64, 48, 640, 33}}) {
    const RandomMaps src(srcWidth, srcHeight, 1), dst(width, height, 2);
    ASSERT_EQ(resizeTableParallel(src.x, src.y, dst.x, dst.y, kScale), Status::kOk);
    const Taps columns = centreTaps(srcWidth, width), rows = centreTaps(srcHeight, height);
    EXPECT_EQ(valuesOf(dst.x), resizedMap(src.x, columns, rows, kScale)) << srcWidth << " to " << width;
    EXPECT_EQ(valuesOf(dst.y), resizedMap(src.y, columns, rows, kScale)) << srcWidth << " to " << width;
  }

  // The first starts before the source; the first columns of the others lie just above and just below the fraction
  // that is taken as none.
  const SamplingWindow windows[] = {
      {-0.3f, 0.00003f, 1, 0.7f}, {0.0000102f, 0.000005f, 0.93f, 1.5f}, {0.0000098f, -2.1f, 0.61f, 0.4f}};
  for (const SamplingWindow& window : windows) {
    const RandomMaps src(31, 23, 3), dst(45, 29, 4);
    ASSERT_EQ(resizeTableWindowParallel(src.x, src.y, dst.x, dst.y, kScale, window), Status::kOk);
    const Taps columns = windowTaps(31, 45, window.x0, window.stepX);
    const Taps rows = windowTaps(23, 29, window.y0, window.stepY);
    EXPECT_EQ(valuesOf(dst.x), resizedMap(src.x, columns, rows, kScale)) << window.x0;
    EXPECT_EQ(valuesOf(dst.y), resizedMap(src.y, columns, rows, kScale)) << window.x0;
  }
}

TEST(MapResize, ClampsAWindowThatLeavesTheSource) {
  const Ramps src(10, 8);
  const Ramps dst(14, 9);
  // The negative vertical step walks upwards from row 5.5: row 4 samples at 0.5, and row 5 would
  // be at -0.75 and is held at 0. Horizontally the position passes the last column, 9, and stays
  // there.
  ASSERT_EQ(resizeTableWindowParallel(src.x, src.y, dst.x, dst.y, 1, {-0.3f, 5.5f, 1, -1.25f}), Status::kOk);
  for (int x = 0; x < 14; ++x) EXPECT_NEAR(dst.x.at(x, 4), std::clamp(x - 0.3, 0.0, 9.0), 1e-5);
  for (int y = 0; y < 9; ++y) EXPECT_NEAR(dst.y.at(4, y), std::max(5.5 - 1.25 * y, 0.0), 1e-5);

  // Positions that are not finite must still give a sample inside the source: an infinite step
  // takes the last destination row to source row 7.
  ASSERT_EQ(resizeTableWindowParallel(src.x, src.y, dst.x, dst.y, 1, {NAN, 1, 1, INFINITY}), Status::kOk);
  EXPECT_EQ(dst.y.at(0, 8), 7);
  EXPECT_EQ(resizeTableParallel({}, {}, dst.x, dst.y, 1), Status::kBadArgument);
}

}  // namespace
}  // namespace zelvorin::align

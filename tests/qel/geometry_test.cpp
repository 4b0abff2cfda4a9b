/*
 * Checks the border rules, margins, resizing and remapping against references that work in double
 * precision on single values. The border rules are pinned down first, as strings, because the
 * later references resolve outside positions through the same borderIndex. Each resize or remap
 * reference maps a destination pixel back to a source position or cell and reads the source there.
 * Hand-computed cases then fix the rounding that the tolerances would hide, and death tests name
 * the check that has to refuse each bad input.
 */
#include <climits>
#include <cmath>

#include "qel/geometry/border.h"
#include "qel/geometry/remap.h"
#include "qel/geometry/resize.h"
#include "tests/qel/mat_support.h"

namespace zelvorin::qel {
namespace {

using enum BorderType;
using Bytes = std::vector<uint8_t>;

TEST(Border, ContinuesARowByEachRule) {
  const auto extended = [](BorderType type) {
    std::string row;
    // Positions -7 to 10 surround the four pixels, so the unshifted "abcd" starts at the eighth
    // letter. Seven steps to either side are more than one length, so the rules have to repeat.
    // kReflect doubles the edge pixel, and kReflect101 does not.
    for (int p = -7; p < 11; ++p) row += "abcd"[borderIndex(p, 4, type)];
    return row;
  };
  EXPECT_EQ(extended(kReplicate), "aaaaaaaabcdddddddd");
  EXPECT_EQ(extended(kReflect), "bcddcbaabcddcbaabc");
  EXPECT_EQ(extended(kWrap), "bcdabcdabcdabcdabc");
  EXPECT_EQ(extended(kReflect101), "babcdcbabcdcbabcdc");
  // A single pixel has nothing to reflect about, so index 0 is the only answer.
  EXPECT_EQ(borderInterpolate_(5, 1, kReflect101), 0);
  // INT_MIN cannot be negated. It is a multiple of the period 8, so it lands on 0.
  EXPECT_EQ(borderInterpolate_(INT_MIN, 4, kReflect), 0);
}

TEST(Border, MarginsFollowTheRuleEvenWhenWiderThanTheImage) {
  const Mat src = randomMat<int16_t>({5, 3}, 3);
  for (const BorderType type : {kReplicate, kReflect, kWrap, kReflect101}) {
    const auto expected = [&](int x, int y) {
      // The four rows on top and two pixels on the left are subtracted to get back to source
      // positions, with three values to a pixel.
      return src.ptr<int16_t>(borderIndex(y - 4, 3, type))[borderIndex(x / 3 - 2, 5, type) * 3 + x % 3];
    };
    Mat dst;
    // The result is 2 + 5 + 12 = 19 wide and 4 + 3 + 1 = 8 high. The top and right margins exceed
    // the image, so a single reflection is not enough to fill them.
    copyMakeBorder(src, dst, 4, 1, 2, 12, type);
    EXPECT_TRUE(matIs<int16_t>(dst, {19, 8}, expected));

    Mat inPlace = cloneOf(src);
    copyMakeBorder(inPlace, inPlace, 4, 1, 2, 12, type);
    EXPECT_TRUE(matIs<int16_t>(inPlace, {19, 8}, expected));

    dst.fillBytes(0);
    // The source now lies inside the destination, exactly where its pixels belong, so only the
    // margins need filling.
    Mat interior(dst, Rect{2, 4, 5, 3});
    src.copyTo(interior);
    copyMakeBorder(interior, dst, 4, 1, 2, 12, type);
    EXPECT_TRUE(matIs<int16_t>(dst, {19, 8}, expected));
  }
  Mat copy;
  // With no margins there is nothing to fill, so even kConstant passes. The death test below shows
  // that one row of margin is enough to have it refused.
  copyMakeBorder(src, copy, 0, 0, 0, 0, kConstant);
  EXPECT_EQ(valuesOf<int16_t>(copy), valuesOf<int16_t>(src));
}

TEST(BorderDeathTest, RefusesWhatItCannotFill) {
  const Mat src = randomMat<uint8_t>({3, 2});
  Mat dst;
  // Replication is refused here, although borderIndex handles it.
  EXPECT_DEATH(borderInterpolate_(-1, 10, kReplicate), "borderInterpolate_:src/qel/border:.*unsupported border type");
  EXPECT_DEATH(borderInterpolate_(-1, 0, kWrap), "len > 0");
  EXPECT_DEATH(copyMakeBorder(src, dst, 1, 0, 0, 0, kConstant), "copyMakeBorder:src/qel/makeborder:.*unsupported");
  EXPECT_DEATH(copyMakeBorder(src, dst, 0, 0, -1, 2, kReplicate), "left >= 0");
}

template <typename T>
double bilinearAt(const Mat& src, double x, double y, int channel, BorderType type = kReplicate, double outside = 0) {
  // Under kConstant an outside neighbour counts as the given value, and under the other rules it
  // is taken from inside the image.
  const auto at = [&](int column, int row) -> double {
    if (type == kConstant && !Rect{column, row, 1, 1}.inSize(src.cols, src.rows)) return outside;
    return src.ptr<T>(borderIndex(row, src.rows, type))[borderIndex(column, src.cols, type) * src.channels() + channel];
  };
  const int left = floorTo(x);
  const int top = floorTo(y);
  // The lerp goes along x in both rows and then along y. At a whole position the second neighbour
  // has weight 0.
  return std::lerp(std::lerp(at(left, top), at(left + 1, top), x - left),
                   std::lerp(at(left, top + 1), at(left + 1, top + 1), x - left), y - top);
}

struct Scaling {
  Size from;
  Size to;
};

template <typename T>
void expectBilinearResize(int channels, double tolerance) {
  // The cases shrink, enlarge, start from a single column or row, and end with a larger image.
  const Scaling kCases[] = {
      {{37, 23}, {17, 9}}, {{9, 7}, {31, 40}}, {{1, 5}, {4, 7}}, {{6, 1}, {9, 3}}, {{53, 41}, {411, 301}}};
  for (const Scaling& scaling : kCases) {
    const Mat src = randomMat<T>(scaling.from, channels);
    Mat dst = src;
    resize(dst, dst, scaling.to);
    const auto expected = [&](int x, int y) {
      const int column = x / channels;
      // Pixel centres are mapped onto each other, hence the halves. From 37 to 17 columns, column
      // 0 lands at 0.5 * 37 / 17 - 0.5 = 0.588.
      return bilinearAt<T>(src, (column + 0.5) * src.cols / dst.cols - 0.5, (y + 0.5) * src.rows / dst.rows - 0.5,
                           x % channels);
    };
    EXPECT_TRUE(matIs<T>(dst, scaling.to, expected, tolerance)) << scaling.from.width;
  }
}

TEST(Resize, BilinearFollowsTheExactInterpolation) {
  expectBilinearResize<uint8_t>(1, 2.5);
  expectBilinearResize<uint8_t>(3, 2.5);
  expectBilinearResize<float>(1, 1e-4);
}

// The mean of the source over the cell of a destination pixel.
template <typename T>
double cellMean(const Mat& src, Size dsize, int x, int y, int channel) {
  const double width = static_cast<double>(src.cols) / dsize.width;
  const double height = static_cast<double>(src.rows) / dsize.height;
  // This is the length of a pixel that lies inside the cell. From 37 to 17 columns a cell is 2.176
  // wide, so the first one takes pixels 0 and 1 whole and 0.176 of pixel 2.
  const auto overlap = [](int pixel, double start, double length) {
    return std::max(0.0, std::min(pixel + 1.0, start + length) - std::max<double>(pixel, start));
  };
  double sum = 0;
  // The limit keeps the loop inside the image when rounding pushes the end of the last cell past
  // it.
  for (int row = floorTo(y * height); row < std::min(ceilTo((y + 1) * height), src.rows); ++row) {
    for (int column = floorTo(x * width); column < std::min(ceilTo((x + 1) * width), src.cols); ++column) {
      sum += overlap(row, y * height, height) * overlap(column, x * width, width) *
             src.ptr<T>(row)[column * src.channels() + channel];
    }
  }
  return sum / (width * height);
}

template <typename T>
void expectAreaResize(std::initializer_list<Scaling> cases, int channels, double lowest) {
  constexpr double kRoundedFloatSum = 0.52;  // near 65535 a float steps by 1/256
  for (const Scaling& scaling : cases) {
    const Mat src = randomMat<T>(scaling.from, channels, lowest, lowest + 255);
    Mat dst;
    resize(src, dst, scaling.to, 0, 0, INTER_AREA);
    const auto expected = [&](int x, int y) { return cellMean<T>(src, scaling.to, x / channels, y, x % channels); };
    EXPECT_TRUE(matIs<T>(dst, scaling.to, expected, kRoundedFloatSum)) << scaling.from.width << " x " << channels;
  }
}

TEST(Resize, AreaGivesTheMeanOfEachCell) {
  // The first five have whole factors: 2, 3 and 4 both ways, then 5 x 2 and 2 x 300. The others
  // have fractional factors or enlarge, where a cell can be smaller than a pixel.
  const std::initializer_list<Scaling> kCases = {{{74, 10}, {37, 5}}, {{111, 9}, {37, 3}}, {{148, 8}, {37, 2}},
                                                 {{35, 12}, {7, 6}},  {{4, 600}, {2, 2}},  {{37, 23}, {17, 9}},
                                                 {{5, 7}, {23, 4}},   {{1, 1}, {1500, 2}}};
  for (const int channels : {1, 2, 3}) {
    expectAreaResize<uint8_t>(kCases, channels, 0);
    // Values from 65000 up strain the precision of the sums, and the range for int16_t below
    // crosses zero.
    expectAreaResize<uint16_t>(kCases, channels, 65000);
    expectAreaResize<int16_t>(kCases, channels, -200);
  }
  expectAreaResize<uint8_t>({{{500, 410}, {400, 300}}, {{800, 600}, {400, 300}}}, 1, 0);  // in stripes
}

TEST(Resize, AreaPathsServeFloatsWhenCalledDirectly) {
  const Mat src = matOf<float>(1, {1, 2, 4, 9, 10, 20});
  Mat dst(1, 2, k32F);
  // The destination is sized beforehand, as these calls take no size. The means are (1 + 2 + 4) /
  // 3 and (9 + 10 + 20) / 3.
  resizeAreaFast(src, dst, 3, 1);
  EXPECT_TRUE(planesMatch(dst.plane<float>(), matOf<float>(1, {7 / 3.f, 13}).plane<float>(), 1e-6));
  // The pixel with 4 is split between both cells: (1 + 2 + 2) / 2.5 = 2 and (2 + 9 + 10) / 2.5 =
  // 8.4. The last pixel is not reached.
  resizeArea(src, dst, 2.5, 1);
  EXPECT_TRUE(planesMatch(dst.plane<float>(), matOf<float>(1, {2, 8.4f}).plane<float>(), 1e-6));
}

TEST(Resize, RoundsAsEachPathPromises) {
  const auto resized = [](const Mat& src, Size size, Interpolation interpolation) {
    Mat dst;
    resize(src, dst, size, 0, 0, interpolation);
    return dst;
  };
  // Bilinear floors, but is a rounded box average at whole factors.
  EXPECT_EQ(valuesOf<uint8_t>(resized(matOf<uint8_t>(1, {0, 103}), {4, 1}, INTER_LINEAR)), (Bytes{0, 25, 77, 103}));
  // The mean 30.67 is rounded to 31. True interpolation would read the middle pixel and give 0.
  EXPECT_EQ(valuesOf<uint8_t>(resized(matOf<uint8_t>(1, {0, 0, 92}), {1, 1}, INTER_LINEAR)), Bytes{31});
  // A negative half goes up in the 2 x 2 step, which two channels do not take.
  EXPECT_EQ(*resized(matOf<int16_t>(2, {-1, -2, -1, -2}), {1, 1}, INTER_AREA).ptr<int16_t>(), -1);
  // The first channel holds the same four values as the single-channel case, with the mean -1.5,
  // but here the half goes away from zero.
  EXPECT_EQ(*resized(matOf<int16_t>(2, {-1, 0, -2, 0, -1, 0, -2, 0}, 2), {1, 1}, INTER_AREA).ptr<int16_t>(), -2);
  // Each destination pixel covers four source pixels and takes the one at its centre: 0.5 * 4 = 2
  // and 1.5 * 4 = 6.
  EXPECT_EQ(valuesOf<uint8_t>(resized(matOf<uint8_t>(1, {0, 1, 2, 3, 4, 5, 6, 7}), {2, 1}, INTER_NEAREST)),
            (Bytes{2, 6}));
  EXPECT_EQ(valuesOf<int32_t>(resized(matOf<int32_t>(2, {1, 2, 3, 4}, 2), {1, 4}, INTER_NEAREST)),
            (std::vector{1, 2, 1, 2, 3, 4, 3, 4}));
}

TEST(Resize, TakesFactorsOrASourceRectangle) {
  Mat dst;
  resize(randomMat<uint8_t>({101, 100}), dst, {}, 0.5, 0.25);
  // An empty size is derived from the factors, and 101 * 0.5 = 50.5 becomes 51.
  EXPECT_EQ(dst.size(), (Size{51, 25}));

  const Mat ramp = matOf<uint8_t>(1, {0, 10, 20, 30, 40, 50});
  // The rectangle selects 10 to 40, so the pairs average to 15 and 35.
  resize(ramp, dst, SourceRect{1, 0, 4, 1}, {2, 1}, INTER_AREA);
  EXPECT_EQ(valuesOf<uint8_t>(dst), (Bytes{15, 35}));
  // The rectangle may start between pixels: the samples fall at 1.5, 2.5 and 3.5.
  resize(ramp, dst, SourceRect{1.5, 0, 3, 1}, {3, 1}, INTER_LINEAR);
  EXPECT_EQ(valuesOf<uint8_t>(dst), (Bytes{15, 25, 35}));
  // The same size is a copy before anything else is looked at.
  resize(matOf<double>(1, {1, 2, 3}), dst, SourceRect{1, 0, 2, 1}, {2, 1}, Interpolation{7});
  EXPECT_EQ(valuesOf<double>(dst), (std::vector{2.0, 3.0}));
}

TEST(ResizeDeathTest, RefusesWhatItDoesNotServe) {
  const Mat bytes = randomMat<uint8_t>({8, 8});
  Mat dst;
  EXPECT_DEATH(resize(Mat(), dst, {2, 2}), "ssize.area\\(\\) > 0, at resize:src/qel/resize:");
  EXPECT_DEATH(resize(bytes, dst, {-2, -2}, 1, 1), "dsize.area");
  EXPECT_DEATH(resize(bytes, dst, SourceRect{4, 0, 5, 8}, {2, 2}, INTER_AREA), "srect.inSize");
  EXPECT_DEATH(resize(bytes, dst, {3, 3}, 0, 0, Interpolation{3}), "Unknown interpolation method");
  // Floats are refused on this route, although the area functions take them when called directly.
  EXPECT_DEATH(resize(Mat(8, 8, k32F), dst, {4, 4}, 0, 0, INTER_AREA), "interpolation == INTER_LINEAR");
  EXPECT_DEATH(resize(Mat(8, 8, k32FC2), dst, {4, 4}), "func != 0, at resizeLinear_32f:");
  // The size decides which function refuses: 8 to 3 is no whole factor and goes to the bilinear
  // path, while 8 to 4 below goes to the box average even though bilinear was asked for.
  EXPECT_DEATH(resize(Mat(8, 8, k16U), dst, {3, 3}), "func != 0, at resizeLinear:");
  EXPECT_DEATH(resize(Mat(8, 8, k8S), dst, {4, 4}), "func != 0, at resizeAreaFast:");
  EXPECT_DEATH(resize(Mat(8, 8, makeType(k8U, 5)), dst, {3, 3}, 0, 0, INTER_AREA), "func != 0 && cn <= 4");
}

// Positions on the 1/32 grid, from well outside one edge to well outside the other.
Mat randomPositions(Size size, int length, uint32_t seed) {
  const Mat steps = randomMat<int32_t>(size, 1, -8 * 32, (length + 8) * 32, seed);
  // Multiples of 1/32 are exact in a float and survive the conversion to whole and fractional
  // maps, so the references need no allowance for rounded positions.
  return generateMat<float>(size, [&](int x, int y) { return steps.ptr<int32_t>(y)[x] / 32.0; });
}

template <typename T>
void expectRemap(Size size, int channels, double tolerance) {
  constexpr double kOutside = 77;
  const Mat src = randomMat<T>({21, 13}, channels);
  // Different seeds keep the two coordinates independent of each other.
  const Mat xs = randomPositions(size, src.cols, 2);
  const Mat ys = randomPositions(size, src.rows, 3);
  for (const BorderType type : {kReplicate, kConstant, kReflect, kWrap, kReflect101}) {
    for (const Interpolation interpolation : {INTER_NEAREST, INTER_LINEAR}) {
      Mat dst;
      remap(src, dst, xs, ys, interpolation, type, {kOutside, kOutside, kOutside, kOutside});
      const auto expected = [&](int x, int y) {
        const auto position = [&](const Mat& map) {
          const float value = map.ptr<float>(y)[x / channels];
          // A rounded position has no fraction, so the bilinear reference returns exactly that
          // pixel. Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
          return interpolation == INTER_NEAREST ? std::round(value) : value;
        };
        return bilinearAt<T>(src, position(xs), position(ys), x % channels, type, kOutside);
      };
      EXPECT_TRUE(matIs<T>(dst, size, expected, tolerance)) << static_cast<int>(type) << ", " << interpolation;
    }
  }
}

TEST(Remap, SamplesEveryDepthUnderEveryBorder) {
  expectRemap<uint8_t>({341, 293}, 1, 0.5);  // several stripes of several blocks
  expectRemap<uint8_t>({37, 19}, 3, 0.5);
  expectRemap<uint16_t>({37, 19}, 4, 0.5);
  expectRemap<int16_t>({37, 19}, 2, 0.5);
  expectRemap<float>({37, 19}, 1, 1e-4);
  expectRemap<double>({37, 19}, 1, 1e-9);
}

TEST(Remap, AllMapFormsAgreeAlsoInPlace) {
  const Size size{29, 17};
  const Mat src = randomMat<uint8_t>(size);
  const Mat xs = randomPositions(size, size.width, 2);
  const Mat ys = randomPositions(size, size.height, 3);
  Mat expected, whole, fractions, interleaved, none, backX, backY;
  remap(src, expected, xs, ys, INTER_LINEAR, kReflect);
  convertMaps(xs, ys, whole, fractions, 0, false);
  // The pair goes in with its two maps swapped, and the conversion has to recognise which is
  // which.
  convertMaps(fractions, whole, interleaved, none, 0, false);
  convertMaps(whole, fractions, backX, backY, k32F, false);
  EXPECT_EQ(valuesOf<float>(backX), valuesOf<float>(xs));
  EXPECT_EQ(valuesOf<float>(backY), valuesOf<float>(ys));

  for (const auto& [map1, map2] : {std::pair{whole, fractions}, std::pair{interleaved, none}}) {
    // A fresh clone for each form, since the remap overwrites its own source.
    Mat image = cloneOf(src);
    remap(image, image, map1, map2, INTER_LINEAR, kReflect);
    EXPECT_EQ(valuesOf<uint8_t>(image), valuesOf<uint8_t>(expected));
  }
}

TEST(Remap, CopesWithOddPositions) {
  const Mat src = matOf<uint8_t>(2, {10, 20, 30, 40, 50, 60});
  const auto sampled = [&](const Mat& map1, const Mat& map2, Interpolation interpolation, BorderType type) {
    Mat dst(map1.size(), k8U);
    dst.fillBytes(7);
    // The border value 1000 is more than a byte holds and has to become 255.
    remap(src, dst, map1, map2, interpolation, type, {1000});
    return valuesOf<uint8_t>(dst);
  };
  const Mat wild = matOf<float>(1, {NAN, 0, 0, NAN, INFINITY, 0, -1e30f, 0, 2, 0, 0.75f, 0}, 2);
  // NaN, infinity and a huge negative position all count as outside. Position 0.75 gives 10 + 0.75
  // * 10 = 17.5, which rounds to 18.
  EXPECT_EQ(sampled(wild, {}, INTER_LINEAR, kConstant), (Bytes{255, 255, 255, 255, 30, 18}));
  // Position 2 lies on the last column, but its right neighbour is outside, so the transparent
  // border leaves the 7 alone even though that neighbour has weight 0.
  EXPECT_EQ(sampled(wild, {}, INTER_LINEAR, kTransparent), (Bytes{7, 7, 7, 7, 7, 18}));
  EXPECT_EQ(sampled(wild, {}, INTER_NEAREST, kTransparent), (Bytes{7, 7, 7, 7, 30, 20}));

  const Mat whole = matOf<int16_t>(1, {1, 0}, 2);
  const Mat oversizedFraction = matOf<uint16_t>(1, {0xFC00 + 24});
  // The six high bits of the fraction must be ignored. The remaining 24 means 24/32 along x, which
  // gives 20 + 0.75 * 10 = 27.5 and rounds to 28.
  EXPECT_EQ(sampled(whole, oversizedFraction, INTER_LINEAR, kReplicate), Bytes{28});
  EXPECT_EQ(sampled(whole, oversizedFraction, INTER_NEAREST, kReplicate), Bytes{20});
  // Without a fraction map the whole positions are used as they are, even for bilinear sampling.
  EXPECT_EQ(sampled(whole, {}, INTER_LINEAR, kReplicate), Bytes{20});
}

// Nearest sampling needs no source pixel under these two borders.
TEST(Remap, SamplesNothingOfAnEmptySourceUnderTheConstantAndTransparentBorders) {
  const Mat map = matOf<float>(1, {0, 0, -1, 3, 2.5f, 0.25f}, 2);
  for (const BorderType type : {kConstant, kTransparent}) {
    Mat dst(map.size(), makeType(k8U, 3));
    dst.fillBytes(7);
    // The border value is limited to the byte range in each channel: 1000 becomes 255 and -5
    // becomes 0.
    remap(Mat(0, 0, makeType(k8U, 3)), dst, map, {}, INTER_NEAREST, type, {1000, -5, 0, 0});
    EXPECT_EQ(valuesOf<uint8_t>(dst),
              type == kConstant ? (Bytes{255, 0, 0, 255, 0, 0, 255, 0, 0}) : (Bytes{7, 7, 7, 7, 7, 7, 7, 7, 7}));
  }
}

TEST(RemapDeathTest, RefusesWhatItDoesNotServe) {
  const Mat map = matOf<float>(1, {0, 1});
  const Mat bytes = matOf<uint8_t>(1, {0, 1});
  Mat dst, second;
  EXPECT_DEATH(remap(bytes, dst, map, Mat(2, 2, k32F), INTER_LINEAR, kWrap), "map2.size\\(\\) == map1.size");
  // A float map needs a second map of its own type, not bytes.
  EXPECT_DEATH(remap(bytes, dst, map, bytes, INTER_LINEAR, kWrap), "m1type == .*at remap:src/qel/remap:");
  EXPECT_DEATH(remap(bytes, dst, map, map, INTER_AREA, kWrap), "Unknown interpolation method");
  EXPECT_DEATH(remap(Mat(2, 2, k32S), dst, map, map, INTER_LINEAR, kWrap), "ifunc != 0");
  // Replication has to read an edge pixel, so unlike the two borders above it cannot work with an
  // empty source.
  EXPECT_DEATH(remap(Mat(), dst, map, map, INTER_NEAREST, kReplicate), "at remapNearest:");
  EXPECT_DEATH(convertMaps(map, map, dst, second, k32FC2, false), "not implemented\\) at convertMaps:");
}

}  // namespace
}  // namespace zelvorin::qel

/*
 * Checks the resampling routines against plain reference code that works out one output value at a
 * time. TestMaps stores a source position for each output pixel and lends it out as FloatMaps,
 * while Source holds random bytes and tells what a sample at a given position should be. The remap
 * and forward warp tests run the routines on a task pool, with wild positions among the ordinary
 * ones, and ask for equal values. The homography tests build maps or warp pixels through a matrix
 * and hold the results against single points worked out by hand or by through().
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "calib/rectify/homography_warp.h"
#include "calib/rectify/remap.h"
#include "runtime/numeric.h"
#include "tests/support/images.h"

namespace zelvorin::calib {
namespace {

using test::randomImage;
using test::TestImage;

struct TestMaps {
  template <typename Position>
  TestMaps(int width, int height, Position position) : x(width * height), y(width * height), size{width, height} {
    for (int i = 0; i < width * height; ++i) {
      const Point2f p = position(float(i % width), float(i / width));
      x[i] = p.x;
      y[i] = p.y;
    }
  }
  // The view points into x and y without owning them, so this object must outlive it.
  FloatMaps view() { return {{x.data(), size.width, size.height}, {y.data(), size.width, size.height}}; }

  std::vector<float> x, y;
  Size size;
};

// Positions in and around a source, and some that are no position at all.
TestMaps wildMaps(int width, int height, Size source) {
  // The fixed seed gives the same positions for the same arguments, so a failure can be repeated.
  std::mt19937 random(1);
  const auto draw = [&](int length) {
    constexpr float kWild[] = {NAN, INFINITY, -INFINITY, 3e9f, -3e9f};
    // About one coordinate in twenty is wild; the others reach 3 beyond the source on either side.
    // 3e9 is finite but larger than 2147483647, the greatest 32-bit int.
    return random() % 20 == 0 ? kWild[random() % 5] : std::uniform_real_distribution<float>(-3, length + 3)(random);
  };
  // Braces evaluate their elements from left to right, so x is drawn before y whatever the
  // compiler.
  return {width, height, [&](float, float) { return Point2f{draw(source.width), draw(source.height)}; }};
}

// The step is the distance between the block's columns. A 2 x 2 block with left 16 and step 3 adds
// bytes 16 and 19 of two rows, which is one channel of four RGB pixels.
int blockSum(Plane<const uint8_t> plane, int left, int top, int columns, int rows, int step = 1) {
  int sum = 0;
  for (int i = 0; i < columns * rows; ++i) sum += plane.at(left + i % columns * step, top + i / columns);
  return sum;
}

// A source of any format that the resamplers take. The bytes of an RGB one lie in a gray image three times as wide.
struct Source {
  // Members are initialised in the order of their declaration, so rgb must stay ahead of storage
  // and storage ahead of image. The image is a second descriptor of storage's bytes, given the
  // format and width that the resamplers are to see.
  Source(Size size, uint32_t format)
      : rgb(format == ZQ_COLOR_FMT_RGB24),
        storage(randomImage(size.width * (rgb ? 3 : 1), size.height, 2, rgb ? ZQ_COLOR_FMT_GRAY : format, 5)),
        image(*storage) {
    image.format = format;
    image.width = size.width;
  }

  // NV12 and NV21 average 4 x 4 luma bytes and move the block inward until it fits: at width 10, x
  // = 9 becomes 7 and columns 6 to 9 are read. Other formats average 2 x 2 pixels, which for RGB
  // means 12 bytes over three channels, and give 0 where that block would leave the image.
  uint8_t box(int x, int y) const {
    const Plane<const uint8_t> bytes = storage->luma();
    if (isNv12OrNv21(image.format)) {
      return blockSum(bytes, std::clamp(x, 1, image.width - 3) - 1, std::clamp(y, 1, image.height - 3) - 1, 4, 4) / 16;
    }
    if (x < 0 || y < 0 || x >= image.width - 1 || y >= image.height - 1) return 0;
    return rgb ? blockSum(bytes, 3 * x, y, 6, 2) / 12 : blockSum(bytes, x, y, 2, 2) / 4;
  }

  // Positions outside are pulled in and never give a fixed 0, unlike in box(). The block stops one
  // pixel short of the last row and column: width 10 allows x up to 7, hence columns 7 and 8.
  uint8_t color(int x, int y, int channel) const {
    x = std::clamp(x, 0, image.width - 3);
    y = std::clamp(y, 0, image.height - 3);
    if (rgb) return blockSum(storage->luma(), 3 * x + channel, y, 2, 2, 3) / 4;
    if (channel == 0 || image.format == ZQ_COLOR_FMT_GRAY) return blockSum(storage->luma(), x, y, 2, 2) / 4;
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
      // Channel 1 is the first byte of a chroma pair and channel 2 the second. The clamp matters
      // for odd sizes: at width 11, x = 8 asks for chroma columns 4 and 5, but the last one is 4,
      // so it counts twice.
      sum += image.chroma().at(2 * clampIndex(x / 2 + i % 2, image.width / 2) + channel - 1,
                               clampIndex(y / 2 + i / 2, image.height / 2));
    }
    return sum / 4;
  }

  bool rgb;
  TestImage storage;
  PlanarImage image;
};

TEST(Remap, MatchesBruteForceForEveryFormatAndAnyMapValue) {
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 2));
  for (const uint32_t format : {ZQ_COLOR_FMT_GRAY, ZQ_COLOR_FMT_NV21, ZQ_COLOR_FMT_RGB24}) {
    // A side of 4 is the least for which the clamping bounds in Source::box() do not cross.
    for (const Size size : {Size{4, 4}, Size{10, 8}, Size{11, 7}}) {
      const Source source(size, format);
      TestMaps maps = wildMaps(139, 7, size);
      TestImage gray(139, 7, ZQ_COLOR_FMT_GRAY, 2), color(139, 7, ZQ_COLOR_FMT_YUV24, 2);
      remapBoxBands(source.image, gray->luma(), maps.view(), pool.get());
      remapColorBands(source.image, *color, maps.view(), pool.get());
      for (int i = 0; i < 139 * 7; ++i) {
        const int x = truncateTo(maps.x[i]), y = truncateTo(maps.y[i]);
        ASSERT_EQ(gray->luma().at(i % 139, i / 139), source.box(x, y)) << format << " at " << x << ", " << y;
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(color->bytes(0).at(i % 139 * 3 + c, i / 139), source.color(x, y, c))
              << format << " at " << x << ", " << y;
        }
      }
      // A write past the end of a row would not show in the pixels compared above, so the padding
      // is checked separately.
      EXPECT_TRUE(gray.paddingIntact() && color.paddingIntact());
    }
  }
}

TEST(Remap, ForwardWarpMatchesBruteForce) {
  constexpr int kWidth = 141, kHeight = 75;
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 4));
  const TestImage src = randomImage(kWidth, kHeight, 3, ZQ_COLOR_FMT_GRAY, 3);
  TestMaps turned(kWidth, kHeight, [](float x, float y) { return Point2f{0.9f * x - 0.1f * y, 1.1f * y + 0.05f * x}; });
  // The maps are copied because view() is not const, whereas the elements of a braced list are.
  for (TestMaps maps : {turned, wildMaps(kWidth, kHeight, {kWidth, kHeight})}) {
    std::vector<int> sums(kWidth * kHeight), counts(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      // Cells stop one short of the last row and column so that all four targets exist. The
      // farthest cell is 73 * 141 + 139 = 10432, and adding kWidth + 1 gives 10574, the last index
      // of 141 * 75 elements.
      const int cell =
          clampIndex(truncateTo(maps.y[i]), kHeight - 1) * kWidth + clampIndex(truncateTo(maps.x[i]), kWidth - 1);
      // With the turned map, source pixel (12, 5) goes to (10.3, 6.1) and adds its value to
      // columns 10 and 11 of rows 6 and 7.
      for (const int offset : {0, 1, kWidth, kWidth + 1}) {
        sums[cell + offset] += src->luma().at(i % kWidth, i / kWidth);
        ++counts[cell + offset];
      }
    }
    // A pixel that nothing reached has sum and count 0, and dividing by 1 leaves it 0.
    for (int i = 0; i < kWidth * kHeight; ++i) sums[i] /= std::max(counts[i], 1);
    TestImage dst(kWidth, kHeight, ZQ_COLOR_FMT_GRAY, 1);
    ASSERT_EQ(forwardWarpAverage(src->luma(), dst->luma(), maps.view(), pool.get()), Status::kOk);
    EXPECT_TRUE(test::planesMatch(dst->luma(), Plane<int>(sums.data(), kWidth, kHeight)));
  }
}

Point2f same(float x, float y) { return {x, y}; }

Point2f through(const Mat3d& h, double x, double y) {
  const Vec3d p = mat3MulVec(h, {x, y, 1});
  return {float(p[0] / p[2]), float(p[1] / p[2])};
}

TEST(HomographyMaps, ComposeWithTheMapsTheySample) {
  // These maps are linear in x and y, so interpolation between their entries is exact up to
  // rounding and the expected values can be written as formulas.
  TestMaps in(200, 40, [](float x, float y) { return Point2f{2 * x + y, x - 3 * y}; });
  TestMaps out(150, 20, same);
  const Mat3d h{1.1, 0.1, 3.3, 0.02, 1.2, 2.6, 2e-4, -1e-3, 1};
  homographyMaps(in.view(), out.view(), h, nullptr);
  for (int i = 0; i < 150 * 20; ++i) {
    const Point2f p = through(h, i % 150, i / 150);
    ASSERT_NEAR(out.x[i], 2 * p.x + p.y, 0.01);
    ASSERT_NEAR(out.y[i], p.x - 3 * p.y, 0.01);
  }

  // The last row and column have no cell of their own; with perspective the first have none either.
  TestMaps small(5, 4, same), copy(5, 4, same);
  for (const int firstCell : {0, 1}) {
    // The tiny term makes the matrix a perspective one but shifts no position by more than about 4
    // * 4 * 2e-7 = 3.2e-6, far below the tolerance. Pixel (0, 0) is then expected to read from (1,
    // 1).
    homographyMaps(small.view(), copy.view(), {1, 0, 0, 0, 1, 0, firstCell * -2e-7, 0, 1}, nullptr);
    for (int i = 0; i < 20; ++i) {
      EXPECT_NEAR(copy.x[i], std::clamp(i % 5, firstCell, 3), 1e-4);
      EXPECT_NEAR(copy.y[i], std::clamp(i / 5, firstCell, 2), 1e-4);
    }
  }
}

TEST(HomographyMaps, ShrinkTheViewAcrossTheBaseline) {
  TestMaps in(40, 24, same), flat(40, 12, same), upright(20, 24, same);
  // Two pixels along the baseline and four across it.
  Mat3d first{1, 0, 2, 0, 1, 4, 0, 0, 1}, second = first;
  // The call also rewrites the matrix it is given, here scaling its y row by 0.5.
  buildRectifyMaps(in.view(), flat.view(), first, {false, 1, 0.5f}, nullptr);
  EXPECT_EQ(first, (Mat3d{1, 0, 2, 0, 0.5, 2, 0, 0, 1}));
  // The matrix leads from the input to the view and the maps lead back, so view row 7 reads from
  // (7 - 2) / 0.5 = 10.
  EXPECT_EQ(flat.view().y.at(10, 7), 10);
  buildRectifyMaps(in.view(), upright.view(), second, {true, 0.5f, 1, 2, 1}, nullptr);
  EXPECT_EQ(second, (Mat3d{0.5, 0, 2, 0, 2, -10, 0, 0, 1}));
  EXPECT_EQ(upright.view().x.at(7, 10), 10);
}

TEST(WarpByHomography, InterpolatesEveryChannelCount) {
  constexpr int kWidth = 150, kHeight = 12;
  constexpr uint8_t kFill[] = {1, 2, 3};
  // Quarter pixels and a depth of 2 are exact in fixed point, so only the final rounding differs between the paths.
  const Mat3d h{2, 0.5, -1, 0, 2, 1.5, 0, 0, 2};
  for (const int channels : {1, 2, 3}) {
    const TestImage src = randomImage(kWidth * channels, kHeight, 4, ZQ_COLOR_FMT_GRAY, 2);
    TestImage dst(kWidth * channels, kHeight);
    // The image is gray and channels times as wide, so this view counts its width in pixels while
    // the pitch stays in bytes.
    const auto pixels = [](const TestImage& image) {
      return Plane<uint8_t>(image->plane[0], kWidth, kHeight, image->pitch[0]);
    };
    warpByHomography(pixels(src), pixels(dst), h, {channels, 1, 2, kFill});
    for (int i = 0; i < kWidth * channels * kHeight; ++i) {
      const int c = i % channels, x = i / channels % kWidth, y = i / channels / kWidth;
      // The 1 and 2 among the options are an origin that is subtracted first. Pixel (10, 5)
      // becomes (9, 3) and then (18.5 / 2, 7.5 / 2) = (9.25, 3.75), so it blends from cell (9, 3)
      // with weights 0.25 across and 0.75 down.
      const Point2f p = through(h, x - 1, y - 2);
      int col = floorTo(p.x), row = floorTo(p.y);
      const double across = p.x - col, down = p.y - row;
      // With one channel the cell is moved inside while the fractions stay those of the unmoved
      // position, so the fill value is never expected.
      if (channels == 1) {
        col = std::clamp(col, 1, kWidth - 2);
        row = std::clamp(row, 1, kHeight - 2);
      }
      int expected = kFill[c];
      if (col >= 0 && row >= 0 && col < kWidth - 1 && row < kHeight - 1) {
        const auto line = [&](int r) {
          return std::lerp(src->luma().at(col * channels + c, r), src->luma().at((col + 1) * channels + c, r), across);
        };
        // Two channels round to the nearest value; one and three drop the fraction.
        expected = int(std::lerp(line(row), line(row + 1), down) + (channels == 2 ? 0.5 : 0));
      }
      ASSERT_EQ(dst->luma().at(x * channels + c, y), expected) << channels << " channels at " << x << ", " << y;
    }

    // The sanitizers watch a depth that passes through zero, and one that is no number.
    warpByHomography(pixels(src), pixels(dst), {1, 0, 0, 0, 1, 0, -0.125, 0, 1}, {channels});
    warpByHomography(pixels(src), pixels(dst), {1, 0, 0, 0, 1, 0, NAN, 0, 1}, {channels});
  }
}

}  // namespace
}  // namespace zelvorin::calib

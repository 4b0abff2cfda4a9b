#include <gtest/gtest.h>

#include <cmath>

#include "face/image/centred_crop.h"
#include "face/image/frame_resample.h"
#include "face/image/integral.h"
#include "face/image/nearest_resample.h"
#include "face/image/pixel_formats.h"
#include "tests/face/face_fixtures.h"
#include "tests/support/images.h"

namespace zelvorin::face {
namespace {

uint64_t sumOf(Plane<const uint8_t> pixels, const ImageRect& box, int power = 1, int shift = 0) {
  uint64_t sum = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      const uint64_t value = pixels.at(x, y) >> shift;
      sum += power == 1 ? value : value * value;
    }
  }
  return sum;
}

TEST(Integrals, EqualDirectSums) {
  const OwnedArena arena = makeArena();
  const auto image = [&](int width, int height, FaceDepth depth) {
    return createFaceImage({width, height}, depth, 1, *arena);
  };
  const FaceImage* source = image(37, 25, FaceDepth::kU8);
  const Plane<uint8_t> pixels = source->view();
  fillRandom(pixels, 1);
  const FaceImage *sums = image(38, 26, FaceDepth::kS32), *squares = image(64, 30, FaceDepth::kS32);
  const FaceImage* wideSquares = image(38, 26, FaceDepth::kS64);
  const FaceImage *sums16 = image(38, 26, FaceDepth::kS16), *squares16 = image(38, 26, FaceDepth::kS32);
  const FaceImage *halved = image(38, 26, FaceDepth::kS16), *halvedSquares = image(38, 26, FaceDepth::kS32);
  integralWithSquares(*source, *sums, squares);
  integralWithSquaresAlt(*source, *sums, wideSquares);
  buildIntegralU16Squares(pixels, sums16->view<uint16_t>(), squares16->view<uint32_t>());
  buildIntegralPair(pixels, halved->view<uint16_t>(), halvedSquares->view<uint32_t>());
  for (int y = 0; y <= pixels.height; ++y) {
    for (int x = 0; x <= pixels.width; ++x) {
      const ImageRect box{0, 0, x, y};
      ASSERT_EQ(sums->view<uint32_t>().at(x, y), sumOf(pixels, box));
      ASSERT_EQ(sums16->view<uint16_t>().at(x, y), sumOf(pixels, box) % 65536);
      ASSERT_EQ(halved->view<uint16_t>().at(x, y), sumOf(pixels, box, 1, 1) % 65536);
      ASSERT_EQ(squares->view<uint32_t>().at(x, y), sumOf(pixels, box, 2));
      ASSERT_EQ(wideSquares->view<uint64_t>().at(x, y), sumOf(pixels, box, 2));
      ASSERT_EQ(squares16->view<uint32_t>().at(x, y), sumOf(pixels, box, 2));
      ASSERT_EQ(halvedSquares->view<uint32_t>().at(x, y), sumOf(pixels, box, 2, 1));
    }
  }

  // The 16-bit integral has wrapped, and the means are exact all the same.
  const FaceImage* means = image(37, 25, FaceDepth::kU8);
  for (int level = 0; level <= 4; ++level) {
    const int side = 1 << level;
    fillPlane(means->view(), 99);
    boxMeanFromIntegral16(*means, *sums16, {35, 24}, level, {2, 1});
    for (int y = 1; y < 25; ++y) {
      for (int x = 2; x < 37; ++x) {
        const uint64_t expected = y >= 25 - side   ? 99
                                  : x >= 37 - side ? 0
                                                   : sumOf(pixels, {x, y, x + side, y + side}) / (side * side);
        ASSERT_EQ(means->view().at(x, y), expected) << level << " at " << x << ", " << y;
      }
    }
  }

  const FaceImage* tooNarrow = image(37, 26, FaceDepth::kS32);
  fillPlane(tooNarrow->view<uint32_t>(), 5);
  integralWithSquares(*source, *tooNarrow, nullptr);
  EXPECT_EQ(tooNarrow->view<uint32_t>().at(0, 0), 5u);
}

TEST(SquareRoots, AreExactOrJustBelow) {
  for (const auto& [value, root] : {std::pair{-5, -1},
                                    {0, 0},
                                    {100, 10},
                                    {255, 15},
                                    {1000, 31},
                                    {65535, 255},
                                    {1 << 30, 32768},
                                    {INT32_MAX, 46080}}) {
    EXPECT_EQ(isqrtByTable(value), root);
  }
  for (uint64_t value = 1; value < uint64_t{1} << 60; value += value / 50 + 1) {
    ASSERT_EQ(isqrt64(value), floorSqrt(value));
    if (value > INT32_MAX) continue;
    const double approximate = isqrtByTable(static_cast<int32_t>(value));
    ASSERT_LE(approximate, floorSqrt(value));
    ASSERT_GE(approximate, 0.985 * floorSqrt(value) - 1);
  }
  EXPECT_EQ(isqrt64((uint64_t{1} << 60) - 1), 1073741823u);
}

// A picture in any of the detector's formats, in planes that end with their last byte.
class Encoded {
 public:
  template <typename ColourAt>
  Encoded(uint32_t format, int width, int height, ColourAt colourAt) : image{format, width, height} {
    const bool halfHeight = format == ZQ_COLOR_FMT_I420 || isNv12OrNv21(format);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) append(colourAt(x, y), x % 2 == 0, !halfHeight || y % 2 == 0);
      for (int i = 0; i < 3 && y == 0; ++i) image.pitch[i] = static_cast<int32_t>(planes_[i].size());
    }
    for (int i = 0; i < 3; ++i) {
      planes_[i].shrink_to_fit();
      image.plane[i] = planes_[i].data();
    }
  }

  PlanarImage image;

 private:
  void append(Rgb colour, bool evenColumn, bool chromaRow) {
    const auto add = [&](int plane, std::initializer_list<int> bytes) {
      for (const int byte : bytes) planes_[plane].push_back(static_cast<uint8_t>(byte));
    };
    const auto [u, v] = chromaOf(colour);
    switch (image.format) {
      case ZQ_COLOR_FMT_BGR24: return add(0, {colour.blue, colour.green, colour.red});
      case kFormatBgrx: return add(0, {colour.blue, colour.green, colour.red, 0});
      case kFormatRgbx: return add(0, {colour.red, colour.green, colour.blue, 0});
      case ZQ_COLOR_FMT_YUYV: return add(0, {lumaOf(colour), evenColumn ? u : v});
    }
    add(0, {lumaOf(colour)});
    if (!evenColumn || !chromaRow) return;
    if (image.format == ZQ_COLOR_FMT_NV21) return add(1, {v, u});
    add(1, {u});
    add(image.format == ZQ_COLOR_FMT_I420 || image.format == kFormatPlanar422 ? 2 : 1, {v});
  }

  std::vector<uint8_t> planes_[3];
};

constexpr Rgb kSkin{200, 150, 120};
constexpr Rgb kSky{60, 110, 200};

// Skin in the top-left quarter only, so that swapped axes or channels show.
Encoded quarterOfSkin(uint32_t format) {
  return Encoded(format, 60, 36, [](int x, int y) { return x < 30 && y < 18 ? kSkin : kSky; });
}

TEST(FrameResample, EveryKernelGivesGrayAndFindsTheSkin) {
  const std::pair<uint32_t, void (*)(const Resampling&)> kernels[] = {
      {513, nullptr},  {770, nullptr},  {773, nullptr},  {1281, nullptr},       {1537, nullptr},      {1539, nullptr},
      {2049, nullptr}, {2050, nullptr}, {2051, nullptr}, {770, cropResizeBgrx}, {773, cropResizeRgbx}};
  for (const auto& [format, kernel] : kernels) {
    SCOPED_TRACE(format);
    const Encoded frame = quarterOfSkin(format);
    test::TestImage gray(44, 28), map(22, 14);  // reaching beyond the frame
    const Resampling job{gray->luma(), frame.image, 3 << 15, map.fill(1)->luma()};
    if (kernel != nullptr) {
      kernel(job);
    } else {
      ASSERT_TRUE(resampleByFormat(job));
    }
    for (int y = 0; y < 28; ++y) {
      for (int x = 0; x < 44; ++x) {
        if (std::abs(x - 20) <= 1 || std::abs(y - 12) <= 1) continue;
        const bool skin = x < 20 && y < 12;
        ASSERT_EQ(gray->luma().at(x, y), lumaOf(skin ? kSkin : kSky)) << x << ", " << y;
        ASSERT_EQ(map->luma().at(x / 2, y / 2), skin) << x << ", " << y;
      }
    }
  }
}

TEST(FrameResample, GrayIsSkinForTheWedgeButNotWhereRedMustDominate) {
  for (const auto& [format, skin] : {std::pair{2049u, 1}, {2050u, 0}}) {
    const Encoded frame(format, 2, 2, [](int, int) { return Rgb{128, 128, 128}; });
    test::TestImage gray(2, 2), map(1, 1);
    ASSERT_TRUE(resampleByFormat({gray->luma(), frame.image, 65536, map.fill(1)->luma()}));
    EXPECT_EQ(map->luma().at(0, 0), skin);
  }
}

TEST(FrameResample, InterpolatesAtPixelCentresAndRepeatsTheEdge) {
  uint8_t ramp[] = {0, 100, 200};
  std::vector<uint8_t> out(6);
  cropResizeGray({{out.data(), 6, 1}, grayImageOver({ramp, 3, 1}), 32768});
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 25, 75, 125, 175, 200}));
  cropResizeGray({{out.data(), 3, 2}, grayImageOver({ramp + 1, 1, 1}), 20000});
  EXPECT_EQ(out, std::vector<uint8_t>(6, 100));
}

TEST(NearestResample, EveryTrackableFormatGivesTheSamePlanes) {
  for (const uint32_t format : {513, 770, 773, 1281, 2049, 2050}) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(isTrackableFormat(format));
    test::TestImage luma(19, 11), u(9, 5), v(9, 5);
    downscaleTrackPlane({luma->luma(), u->luma(), v->luma()}, quarterOfSkin(format).image, 3 * 1024);
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 19; ++x) {
        const Rgb colour = x < 10 && y < 6 ? kSkin : kSky;
        ASSERT_EQ(luma->luma().at(x, y), lumaOf(colour));
        if (x == 18 || y == 10) continue;
        ASSERT_EQ(u->luma().at(x / 2, y / 2), chromaOf(colour).u);
        ASSERT_EQ(v->luma().at(x / 2, y / 2), chromaOf(colour).v);
      }
    }
  }
}

// On a ramp, interpolation and area means both give the value at the middle of the destination pixel.
TEST(CentredCrops, FollowARampAndStayInsideTheSource) {
  constexpr uint8_t kUnwritten = 255;
  const OwnedArena arena = makeArena();
  const FaceImage* source = createFaceImage({80, 70}, FaceDepth::kU8, 1, *arena);
  const FaceImage* integral = createFaceImage({81, 71}, FaceDepth::kS32, 1, *arena);
  for (int y = 0; y < 70; ++y) {
    for (int x = 0; x < 80; ++x) source->view().at(x, y) = static_cast<uint8_t>(x + 2 * y);
  }
  integralWithSquares(*source, *integral, nullptr);
  std::vector<int32_t> tables(42);
  for (const float scale : {1.0f, 2.5f}) {
    for (const FacePoint centre : {FacePoint{40, 35}, {3, 2}, {79, 69}, {-500, 900}}) {
      test::TestImage bilinear(20, 20), area(20, 20);
      cropResizeFixed10(bilinear.fill(kUnwritten)->luma(), source->view(), scale, centre);
      cropAreaFromIntegral(tables, source->view(), area.fill(kUnwritten)->luma(), integral->view<uint32_t>(), centre,
                           scale);
      for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
          const double sourceX = centre.x + (x - 9.5) * scale - 0.5;
          const double sourceY = centre.y + (y - 9.5) * scale - 0.5;
          const double inside = std::min({sourceX, sourceY, 79 - sourceX, 69 - sourceY}) / scale;
          for (const int value : {bilinear->luma().at(x, y), area->luma().at(x, y)}) {
            if (inside >= 4) {
              ASSERT_NEAR(value, sourceX + 2 * sourceY, 1.5) << x << ", " << y;
            } else if (inside < -1) {
              ASSERT_EQ(value, kUnwritten);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelvorin::face

/*
 * Holds two luma sharpening entries to reference rules computed pixel by pixel. referenceEdgePixel
 * is the rule for sharpenLumaYuvDirect. referenceSharpen blurs the image, applies that same rule
 * to the blur and adds the resulting detail to the original, within bounds taken from the
 * neighbourhood, which is what sharpenLumaYuv must produce. mixedImage supplies input for sizes
 * down to 1 x 1. Further tests run the split, sharpen and merge passes one by one, and check
 * refused formats and failing allocations.
 */
#include "enhance/sharpen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "enhance/sharpen/edge_filter.h"
#include "enhance/sharpen/split_merge.h"
#include "runtime/numeric.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::enhance {
namespace {

using test::TestImage;
using Gray = Plane<const uint8_t>;

int clamped(Gray image, int x, int y) { return image.at(clampIndex(x, image.width), clampIndex(y, image.height)); }

template <typename Rule>
TestImage mapPixels(Gray shape, const Rule& rule) {
  TestImage result(shape.width, shape.height);
  for (int y = 0; y < shape.height; ++y) {
    // The cast would wrap a value outside 0 to 255, so a rule has to return a sample already in
    // range.
    for (int x = 0; x < shape.width; ++x) result->luma().at(x, y) = static_cast<uint8_t>(rule(x, y));
  }
  return result;
}

// The 1-2-1 filter in the direction (dx, dy).
int smooth(Gray image, int x, int y, int dx, int dy) {
  // The + 2 rounds to nearest: 10, 20, 40 give (10 + 40 + 40 + 2) >> 2 = 23. The centre is read
  // without clamping, so (x, y) must lie inside the image.
  return (clamped(image, x - dx, y - dy) + 2 * image.at(x, y) + clamped(image, x + dx, y + dy) + 2) >> 2;
}

int referenceEdgePixel(Gray image, int x, int y) {
  const int centre = image.at(x, y);
  // The filter reaches four samples each way, so a border of four keeps its input. An 8 x 8 image
  // has no interior at all, and a 9 x 10 one has two pixels.
  if (!ImageRect{4, 4, image.width - 4, image.height - 4}.contains(x, y)) return centre;
  struct Direction {
    int gradient, value;
  };
  const auto along = [&](int dx, int dy) {
    // The taps add up to 0, so a flat area gives no response and stays as it is.
    constexpr int kTaps[] = {-1, -8, -18, -26, 106, -26, -18, -8, -1};
    // Smoothing runs across the filter's direction, because dx and dy are swapped: the horizontal
    // filter reads samples smoothed vertically.
    const auto smoothed = [&](int i) { return smooth(image, x + i * dx, y + i * dy, dy, dx); };
    int response = 0;
    int low = centre;
    int high = centre;
    for (int i = -4; i <= 4; ++i) response += kTaps[i + 4] * smoothed(i);
    // The limits come from unsmoothed samples at distances 2 and 4 and from the centre, so the
    // result cannot overshoot what is already nearby.
    for (const int i : {-4, -2, 2, 4}) {
      low = std::min<int>(low, image.at(x + i * dx, y + i * dy));
      high = std::max<int>(high, image.at(x + i * dx, y + i * dy));
    }
    // The response is scaled by 309 / 32768 with rounding: 1000 adds (309000 + 16384) >> 15 = 9 to
    // the centre before the clamp.
    return Direction{std::abs(smoothed(-1) - smoothed(1)),
                     std::clamp(centre + ((response * 309 + 16384) >> 15), low, high)};
  };
  const Direction h = along(1, 0);
  const Direction v = along(0, 1);
  // Besides leaving nearly flat areas alone, this return keeps the division below from meeting a
  // sum of 0.
  if (h.gradient <= 2 && v.gradient <= 2) return centre;
  // The weight is the horizontal share of the gradient in units of 1 / 16384. Gradients 30 and 10
  // give 2097152 / 40 = 52428, then (1572840 + 64) >> 7 = 12288, three quarters. Values 140 and
  // 100 then mix to 130.
  const int weight = (2097152 / (h.gradient + v.gradient) * h.gradient + 64) >> 7;
  return ((16384 - weight) * v.value + weight * h.value) >> 14;
}

TestImage referenceEdgeFilter(Gray image) {
  return mapPixels(image, [&](int x, int y) { return referenceEdgePixel(image, x, y); });
}

TestImage referenceSharpen(Gray image) {
  // The vertical pass is rounded to bytes before the horizontal one reads it, so swapping the
  // passes could change the result.
  const TestImage down = mapPixels(image, [&](int x, int y) { return smooth(image, x, y, 0, 1); });
  const TestImage blurred = mapPixels(image, [&](int x, int y) { return smooth(down->luma(), x, y, 1, 0); });
  const TestImage sharpened = referenceEdgeFilter(blurred->luma());
  return mapPixels(image, [&](int x, int y) {
    int low = 255;
    int high = 0;
    for (int i = 0; i < 25; ++i) {
      // The index walks a 5 x 5 square: i = 7 is column offset 0, row offset -1.
      low = std::min(low, clamped(image, x + i % 5 - 2, y + i / 5 - 2));
      high = std::max(high, clamped(image, x + i % 5 - 2, y + i / 5 - 2));
    }
    const int detail = sharpened->luma().at(x, y) - blurred->luma().at(x, y);
    // Detail is amplified by 77 / 64, so 10 becomes (770 + 32) >> 6 = 12. The result may leave the
    // range of the 5 x 5 square by at most 3 levels.
    return std::clamp(image.at(x, y) + ((detail * 77 + 32) >> 6), std::max(low - 3, 0), std::min(high + 3, 255));
  });
}

// Thirds of noise, smooth waves with flat stretches, and blocks of black and white that drive every sum to its limit.
TestImage mixedImage(int width, int height) {
  TestImage image = test::randomImage(width, height, 3, ZQ_COLOR_FMT_NV21, 3);
  // Only luma is overwritten from here on, so the chroma keeps its random bytes.
  test::WaveTexture().render(image->luma().crop({0, height / 3, width, 2 * height / 3}));
  for (int y = 2 * height / 3; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      image->luma().at(x, y) = (x < width / 2 ? x % 9 == 0 : (x / 5 + y / 7) % 2 == 0) ? 255 : 0;
  }
  return image;
}

// The last three sizes are too small for any pixel to pass the edge rule's border.
constexpr std::pair<int, int> kSizes[] = {{130, 128}, {66, 200}, {37, 21}, {9, 10}, {8, 8}, {40, 3}, {1, 1}};

TEST(Sharpen, BothEntriesEqualTheirPixelRuleInPlaceAndNot) {
  for (const auto& [entry, reference] :
       {std::pair{&sharpenLumaYuv, &referenceSharpen}, std::pair{&sharpenLumaYuvDirect, &referenceEdgeFilter}}) {
    for (const auto& [width, height] : kSizes) {
      SCOPED_TRACE(testing::Message() << width << " x " << height);
      const TestImage source = mixedImage(width, height);
      TestImage expected = source.clone();
      // The rest of the expected image is the source's own, so the entries must carry the chroma
      // over unchanged.
      copyPlane(reference(source->luma())->luma(), expected->luma());

      const TestImage separate(width, height, ZQ_COLOR_FMT_NV21, 6);
      const TestImage inPlace = source.clone();
      ASSERT_EQ(entry(kHeap, source.get(), nullptr, separate.get()), Status::kOk);
      ASSERT_EQ(entry(kHeap, inPlace.get(), nullptr, inPlace.get()), Status::kOk);
      EXPECT_TRUE(test::imagesMatch(*separate, *expected));
      EXPECT_TRUE(test::imagesMatch(*inPlace, *expected));
      EXPECT_TRUE(separate.paddingIntact() && inPlace.paddingIntact());
    }
  }
}

TEST(Sharpen, TheWholePlanePassesGiveTheSameResult) {
  for (const auto& [width, height] : kSizes) {
    const TestImage source = mixedImage(width, height);
    const TestImage upper(width, height), lower(width, height), blurred(width, height), sharpened(width, height);
    const TestImage expected = referenceSharpen(source->luma());
    const BoundPlanes bounds = {upper->luma(), lower->luma()};
    ASSERT_EQ(splitLumaThreaded(source->luma(), bounds, blurred->luma()), Status::kOk);
    ASSERT_EQ(sharpenBands({}, blurred->luma(), sharpened->luma()), Status::kOk);
    // The merge writes into its own source, which is why the expected image is computed before the
    // passes start.
    mergeLumaThreaded({source->luma(), blurred->luma(), sharpened->luma(), bounds}, source->luma());
    EXPECT_TRUE(test::planesMatch(source->luma(), expected->luma())) << width << " x " << height;
  }
}

TEST(Sharpen, TheTwoBoundsOnlyFormsDifferInTheOutermostColumns) {
  TestImage source(9, 9), upper(9, 9), lower(9, 9);
  source.fill(50);
  source->luma().at(1, 4) = 200;
  const BoundPlanes bounds = {upper->luma(), lower->luma()};
  const auto upperRow = [&](int y) { return std::vector<int>(bounds.upper.row(y), bounds.upper.row(y) + 9); };

  ASSERT_EQ(splitBoundsThreaded(source->luma(), bounds), Status::kOk);
  // The 200 at (1, 4) is two rows away, so the 5 x 5 maximum sees it up to column 3. Columns 2 to
  // 6 add the margin of 3, while the two outer columns on either side hold the plain 50.
  EXPECT_EQ(upperRow(2), (std::vector{50, 50, 203, 203, 53, 53, 53, 50, 50}));
  ASSERT_EQ(lumaBoundsPlanes(source->luma(), bounds), Status::kOk);
  // Here column 1 does take the maximum, but without the margin: 200 and not 203.
  EXPECT_EQ(upperRow(2), (std::vector{50, 200, 203, 203, 53, 53, 53, 50, 50}));
  EXPECT_EQ(upperRow(1), std::vector(9, 50));
  EXPECT_EQ(bounds.lower.at(4, 4), 47);
}

TEST(Sharpen, OnlyTheDirectEntryTakesAnyFormat) {
  const TestImage source = test::randomImage(40, 30, 7, ZQ_COLOR_FMT_YUV444P);
  const TestImage out(40, 30, ZQ_COLOR_FMT_YUV444P);
  const TestImage expected = out.clone();
  EXPECT_EQ(sharpenLumaYuv(kHeap, source.get(), nullptr, out.get()), Status::kUnsupported);
  EXPECT_TRUE(test::imagesMatch(*out, *expected));

  // Only the luma of the expected image is replaced, so for this format the direct entry must
  // leave the output's other planes as they were.
  copyPlane(referenceEdgeFilter(source->luma())->luma(), expected->luma());
  EXPECT_EQ(sharpenLumaYuvDirect(kHeap, source.get(), nullptr, out.get()), Status::kOk);
  EXPECT_TRUE(test::imagesMatch(*out, *expected));
}

TEST(Sharpen, FailuresAreReportedAndWriteNothing) {
  const TestImage source = mixedImage(40, 30);
  const TestImage untouched(40, 30, ZQ_COLOR_FMT_NV21);
  for (const auto entry : {&sharpenLumaYuv, &sharpenLumaYuvDirect}) {
    EXPECT_EQ(entry(kHeap, source.get(), nullptr, TestImage(40, 32, ZQ_COLOR_FMT_NV21).get()), Status::kBadArgument);
    EXPECT_EQ(entry(kHeap, nullptr, nullptr, source.get()), Status::kBadArgument);
    const int faults = test::failEachAllocation([&](const test::AllocationFault& fault) {
      // A fresh output per run keeps the writes of one run from being taken for those of another.
      const TestImage out = untouched.clone();
      const Status status = entry(kHeap, source.get(), nullptr, out.get());
      EXPECT_EQ(status, fault.struck() ? Status::kOutOfMemory : Status::kOk);
      // Checks both ways: a failed run leaves the output untouched, and a successful one has to
      // change it.
      EXPECT_EQ(static_cast<bool>(test::imagesMatch(*out, *untouched)), fault.struck());
    });
    // Without a single fault the loop would have shown nothing about failures.
    EXPECT_GT(faults, 0);
  }
}

}  // namespace
}  // namespace zelvorin::enhance

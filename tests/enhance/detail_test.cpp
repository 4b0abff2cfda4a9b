/*
 * Checks the wavelet transforms, the gain tables and the luma enhancement built around them. The
 * transform tests load a luma plane into a workspace, split it into four bands and rebuild it, or
 * compare the integer halving with the float low band. The table tests pin single entries and the
 * rounding of their application. The enhancement tests run whole entry points on images, compare
 * one of them with a brute-force model, and make allocations fail to see that the destination
 * stays untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "enhance/detail/db3.h"
#include "enhance/detail/db3_fixed_point.h"
#include "enhance/detail/gain_lut.h"
#include "enhance/luma_detail.h"
#include "runtime/numeric.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::enhance {
namespace {

using test::TestImage;

// Both synthesis routes must restore the image from the same bands. The 4 x 2 case is smaller than
// the six-tap filter, so the filter has to wrap around the image repeatedly.
TEST(Db3, TheSynthesisInvertsTheAnalysis) {
  for (const auto& [width, height] : {std::pair{16, 12}, {70, 38}, {4, 2}}) {
    const TestImage image = test::randomImage(width, height, 1);
    Db3Workspace work(kHeap);
    ASSERT_EQ(work.load(image->luma()), Status::kOk);
    ASSERT_EQ(db3DecimateThreaded(kHeap, work.full(), work.bands()), Status::kOk);
    // Overwrites the input, so that a synthesis that writes nothing cannot pass.
    fillPlane(work.full(), -1.0f);
    ASSERT_EQ(db3SecondPassThreaded(kHeap, work.full(), work.bands()), Status::kOk);
    EXPECT_TRUE(test::planesMatch(work.full(), image->luma(), 0.01));

    PlaneBuffer<float> scratch;
    // Rows need guard cells on both sides of the image width.
    ASSERT_EQ(scratch.allocate(width + 2 * kDb3Guard, kDb3ScratchRows), Status::kOk);
    fillPlane(work.full(), -1.0f);
    db3ReconstructImage(work.full(), work.bands(), scratch.view());
    EXPECT_TRUE(test::planesMatch(work.full(), image->luma(), 0.01));
    EXPECT_EQ(db3RoundTripCheck(image->luma()), Status::kOk);
  }
}

// The filter has three vanishing moments, so linear brightness leaves no detail. Only where the
// periodic border joins the bright end to the dark one does a step appear.
TEST(Db3, ARampHasDetailOnlyWhereItWrapsAround) {
  const TestImage ramp(32, 24);
  for (int y = 0; y < 24; ++y) {
    // The largest value is 3 * 31 + 5 * 23 = 208, so the ramp never wraps in a byte.
    for (int x = 0; x < 32; ++x) ramp->luma().at(x, y) = static_cast<uint8_t>(3 * x + 5 * y);
  }
  Db3Workspace work(kHeap);
  ASSERT_EQ(work.load(ramp->luma()), Status::kOk);
  const Db3Bands bands = work.bands();
  ASSERT_EQ(db3DecimateThreaded(kHeap, work.full(), bands), Status::kOk);
  const TestImage zeros(14, 10);
  // The bands are 16 x 12; the crop drops one coefficient on each side, leaving the 14 x 10
  // interior.
  for (const Plane<float>& band : {bands.lh, bands.hl, bands.hh}) {
    EXPECT_TRUE(test::planesMatch(band.crop({1, 1, 15, 11}), zeros->luma(), 1e-3));
  }
  // One low-band step spans two pixels of slope 3, so a difference of 6 shows that the low band
  // keeps the brightness scale.
  EXPECT_NEAR(bands.ll.at(6, 5) - bands.ll.at(5, 5), 6, 1e-3);
  EXPECT_GT(std::abs(bands.lh.at(0, 5)), 1);
  EXPECT_GT(std::abs(bands.hl.at(5, 0)), 1);
}

TEST(Db3FixedPoint, HalvingFollowsTheFloatLowBandInEachChannel) {
  const TestImage image(40, 24), half(20, 12, ZQ_COLOR_FMT_GRAY, 3);
  test::WaveTexture().render(image->luma());
  Db3Workspace work(kHeap);
  ASSERT_EQ(work.load(image->luma()), Status::kOk);
  ASSERT_EQ(db3DecimateThreaded(kHeap, work.full(), work.bands()), Status::kOk);
  // Exactly enough for a width of 40: the same call with 45 entries is refused below.
  std::vector<int32_t> scratch(46);
  ASSERT_EQ(db3FixedPointImage(*image, *half, scratch), Status::kOk);
  EXPECT_TRUE(test::planesMatch(half->luma(), work.bands().ll, 1.5));
  EXPECT_EQ(db3FixedPoint(image->luma(), half->luma(), std::span(scratch).first(45)), Status::kOutOfMemory);
  EXPECT_EQ(db3FixedPoint(image->luma(), TestImage(21, 12)->luma(), scratch), Status::kBadArgument);

  // Even bytes hold a constant and odd bytes the image, so any leak between the channels shows up.
  // The constant must survive exactly, and the other channel must equal the planar result byte for
  // byte.
  TestImage pairs(80, 24), halfPairs(40, 12);
  pairs.fill(77);
  for (int i = 0; i < 40 * 24; ++i) pairs->luma().at(2 * (i % 40) + 1, i / 40) = image->luma().at(i % 40, i / 40);
  // Twice the planar need, as a row now holds two channels.
  scratch.resize(92);
  ASSERT_EQ(db3FixedPointInterleaved(pairs->luma(), halfPairs->luma(), scratch), Status::kOk);
  for (int i = 0; i < 20 * 12; ++i) {
    ASSERT_EQ(halfPairs->luma().at(2 * (i % 20), i / 20), 77);
    ASSERT_EQ(halfPairs->luma().at(2 * (i % 20) + 1, i / 20), half->luma().at(i % 20, i / 20));
  }
}

TEST(Db3FixedPoint, DoublingUndoesHalvingOfSmoothChroma) {
  const TestImage pairs(64, 32), half(32, 16), doubled(64, 32, ZQ_COLOR_FMT_GRAY, 1);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The first channel varies only along x and the second only along y, so each direction is
      // tested alone. The sine has a period of 32 samples, which makes it continuous across the
      // wrapped border.
      const int position = x % 2 == 0 ? x / 2 : y;
      pairs->luma().at(x, y) = roundTo<uint8_t>(128 + 40 * std::sin(position * M_PI / 16));
    }
  }
  std::vector<int32_t> scratch((db3FixedPointScratchSize(32) + 32) / sizeof(int32_t));
  ASSERT_EQ(db3FixedPointInterleaved(pairs->luma(), half->luma(), scratch), Status::kOk);
  ASSERT_EQ(db3UpsampleFixedPoint(doubled->luma(), half->luma(), 128, scratch), Status::kOk);
  EXPECT_TRUE(test::planesMatch(doubled->luma(), pairs->luma(), 3));
  // The size above is the exact minimum, so one entry less has to fail.
  scratch.pop_back();
  EXPECT_EQ(db3UpsampleFixedPoint(doubled->luma(), half->luma(), 128, scratch), Status::kOutOfMemory);
}

// Small differences follow 72 * (1 - exp(-d * d / 32)), which gives 28 at d = 4. Large ones are
// limited to 20 * 128 / d, which gives 64 at d = 40, so the boost itself stays near 20 levels.
TEST(GainLut, TablesHaveTheirKnownValues) {
  GainLut gains;
  buildGainLut(gains, 4, 72, 20);
  for (const auto& [d, gain] : {std::pair{0, 0},
                                {1, 2},
                                {2, 8},
                                {4, 28},
                                {8, 62},
                                {16, 72},
                                {35, 72},
                                {36, 71},
                                {40, 64},
                                {128, 20},
                                {255, 10}}) {
    EXPECT_EQ(gains[kGainLutCentre + d], gain) << d;
    EXPECT_EQ(gains[kGainLutCentre - d], gain) << d;
  }
  // A zero width must not spoil the centre entry, and a zero cap means no limit, since 255 still
  // gets the full 72.
  buildGainLut(gains, 0, 72, 0);
  EXPECT_EQ(gains[kGainLutCentre], 0);
  EXPECT_EQ(gains[kGainLutCentre + 255], 72);

  WeightLut ramp;
  buildRampLut(ramp, 25, 15);
  // The ramp is squared: 20 lies halfway from 15 to 25, giving 1024 / 4 = 256, and 24 gives 0.81 *
  // 1024 = 829. With the ends swapped, below, it turns into a step at 25.
  EXPECT_EQ((std::array{ramp[15], ramp[20], ramp[24], ramp[25]}), (std::array{0, 256, 829, 1024}));
  buildRampLut(ramp, 15, 25);
  EXPECT_EQ((std::array{ramp[20], ramp[24], ramp[25]}), (std::array{0, 0, 1024}));
}

TEST(GainLut, BoostsFloorClampAndBlend) {
  using Row = std::array<uint8_t, 5>;
  const auto view = [](Row& row) { return Plane<uint8_t>(row.data(), 5, 1); };
  Row source = {100, 100, 100, 100, 10};
  Row reference = {101, 99, 96, 92, 60};
  Row weightIndex = {255, 0, 0, 1, 255};
  Row out;
  BlendedGainLuts tables = {};
  buildGainLut(tables.strong, 4, 72, 20);
  buildRampLut(tables.mildWeight, 2, 0);
  applyGainLutBlend({view(source), view(reference), view(weightIndex)}, tables, view(out));
  // The mild table is all zero, so full weight leaves pixels alone. In the fourth, d = 8 has gain
  // 62 and index 1 has weight 256, which blends to 47: (12800 + 8 * 47) >> 7 = 102.
  EXPECT_EQ(out, (Row{100, 100, 100, 102, 10}));
  applyGainLutInPlace(view(source), view(reference), tables.strong, {0, 1});
  // The result replaces the reference. The shift rounds down, so d = -1 with gain 2 turns 100 into
  // 99, and the last pixel, at 10 - 20, is clamped to 0.
  EXPECT_EQ(reference, (Row{99, 100, 100, 103, 0}));
}

double contrastOf(Plane<const uint8_t> image) {
  double sum = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 1; x < image.width; ++x) sum += std::abs(image.at(x, y) - image.at(x - 1, y));
  }
  return sum;
}

constexpr FilterParams kDefaults;

// The flat pass also compares chroma, which must arrive unchanged. The 17 x 23 size covers odd
// dimensions.
TEST(LumaDetail, LeavesFlatImagesAloneAndRaisesTheContrastOfTexture) {
  for (const auto entry : {&enhanceLumaDetail, &enhanceLumaDetailBoxStats}) {
    for (const auto& [width, height] : {std::pair{64, 48}, {17, 23}}) {
      const TestImage source = test::randomImage(width, height, 2, ZQ_COLOR_FMT_NV12, 3);
      const TestImage out(width, height, ZQ_COLOR_FMT_NV12, 1);
      fillPlane(source->luma(), 100);
      ASSERT_EQ(entry(kHeap, source.get(), &kDefaults, out.get()), Status::kOk);
      EXPECT_TRUE(test::imagesMatch(*out, *source));

      test::WaveTexture().render(source->luma());
      ASSERT_EQ(entry(kHeap, source.get(), &kDefaults, out.get()), Status::kOk);
      EXPECT_GT(contrastOf(out->luma()), 1.05 * contrastOf(source->luma()));
      EXPECT_TRUE(out.paddingIntact());
    }
  }
}

// A checkerboard has a flat low band, and its amplitude is its diagonal coefficient.
TEST(LumaDetail, ShrinksFaintDetailByItsCubeAndKeepsStrongDetail) {
  const auto checkerboard = [](int amplitude) {
    TestImage image(16, 12, ZQ_COLOR_FMT_NV12);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 16; ++x) image->luma().at(x, y) = clampToByte(100 + ((x + y) % 2 == 0 ? 1 : -1) * amplitude);
    }
    return image;
  };
  // The values agree with a * a * a / 100 rounded: 125 gives 1 and 729 gives 7, while 11 is
  // already strong enough to pass unchanged.
  for (const auto& [before, after] : {std::pair{5, 1}, {9, 7}, {11, 11}}) {
    const TestImage image = checkerboard(before);
    ASSERT_EQ(enhanceLumaDetail(kHeap, image.get(), &kDefaults, nullptr), Status::kOk);
    EXPECT_TRUE(test::imagesMatch(*image, *checkerboard(after))) << before;
  }
}

// The box-statistics entry written out by brute force over windows of repeated edge pixels: a 5 x 5 deviation smoothed
// by three 3 x 3 box means picks the mild gain from a deviation of 25 on, and the gain applies to the difference from
// the 7 x 7 median.
std::vector<int> boxStatsDetailOf(Plane<const uint8_t> luma, const FilterParams& params) {
  const int width = luma.width, height = luma.height;
  using Map = std::vector<int>;
  const auto window = [&](const Map& map, int x, int y, int radius) {
    // 64-bit values are needed because the fixed-point products below exceed 32 bits.
    std::vector<int64_t> values;
    for (int dy = -radius; dy <= radius; ++dy) {
      for (int dx = -radius; dx <= radius; ++dx) {
        values.push_back(map[std::clamp(y + dy, 0, height - 1) * width + std::clamp(x + dx, 0, width - 1)]);
      }
    }
    return values;
  };
  const auto perPixel = [&](const auto& valueAt) {
    Map out(width * height);
    for (int i = 0; i < width * height; ++i) out[i] = valueAt(i % width, i / width);
    return out;
  };
  const Map source = perPixel([&](int x, int y) { return luma.at(x, y); });
  Map deviation = perPixel([&](int x, int y) {
    const std::vector<int64_t> box = window(source, x, y, 2);
    int64_t sum = 0, squares = 0;
    for (const int64_t v : box) sum += v, squares += v * v;
    // The reciprocal is cut to 1717986, so results fall short: an exact variance of 1 gives 625 *
    // 1717986, just under 1 << 30, and becomes 0. A true division would not match.
    const int64_t variance = (squares * 25 - sum * sum) * (1073741824 / 625) >> 30;
    const auto root =
        static_cast<int>(std::sqrt(static_cast<double>(static_cast<float>(static_cast<int32_t>(variance)))) + 0.5);
    return std::clamp(root, 0, 255);
  });
  for (int pass = 0; pass < 3; ++pass) {
    // Every mean reads the previous pass, as the new map is assigned only once complete. The
    // truncated reciprocal lowers even a uniform area by one per pass, so 25 ends as 22.
    deviation = perPixel([&](int x, int y) {
      const std::vector<int64_t> box = window(deviation, x, y, 1);
      return std::clamp(static_cast<int>(std::accumulate(box.begin(), box.end(), int64_t{0}) * (4194304 / 9) >> 22), 0,
                        255);
    });
  }
  const Map median = perPixel([&](int x, int y) {
    std::vector<int64_t> box = window(source, x, y, 3);
    // Index 24 is the middle of the 49 window values.
    std::nth_element(box.begin(), box.begin() + 24, box.end());
    return static_cast<int>(box[24]);
  });

  BlendedGainLuts tables;
  buildGainLut(tables.strong, 3, 2 * static_cast<int32_t>(params.gain), static_cast<int32_t>(params.cap));
  // Integer division drops the remainder: a cap of 40 becomes 13.
  buildGainLut(tables.mild, 5, 2 * static_cast<int32_t>(params.secondGain), static_cast<int32_t>(params.cap) / 3);
  return perPixel([&](int x, int y) {
    const int i = y * width + x, a = source[i], d = a - median[i];
    const int strong = tables.strong[kGainLutCentre + d], mild = tables.mild[kGainLutCentre + d];
    const int weight = deviation[i] >= 25 ? 1024 : 0;
    // With a weight of 0 or 1024 this picks one gain exactly; the rounding half has no effect.
    const int gain = ((mild - strong) * weight + strong * 1024 + 512) >> 10;
    return std::clamp((a * 128 + d * gain) >> 7, 0, 255);
  });
}

// Luma must match exactly, rounding included, and chroma must be copied. Noise on the right and
// texture on the left bring both gains into play.
TEST(LumaDetail, BoxStatisticsVariantMatchesABruteForceComputation) {
  const TestImage source = test::randomImage(45, 38, 7, ZQ_COLOR_FMT_NV12, 3);
  test::WaveTexture().render(source->luma().crop({0, 0, 24, 38}));  // smooth enough for the strong gain
  const TestImage out(45, 38, ZQ_COLOR_FMT_NV12, 3);
  for (const FilterParams& params : {kDefaults, FilterParams{.gain = 20, .secondGain = 15, .cap = 40}}) {
    ASSERT_EQ(enhanceLumaDetailBoxStats(kHeap, source.get(), &params, out.get()), Status::kOk);
    const std::vector<int> expected = boxStatsDetailOf(source->luma(), params);
    const Plane<const uint8_t> luma = out->luma();
    for (int i = 0; i < 45 * 38; ++i) ASSERT_EQ(luma.at(i % 45, i / 45), expected[i]) << i % 45 << ", " << i / 45;
    EXPECT_TRUE(test::planesMatch(out->chroma(), source->chroma()));
  }
}

TEST(LumaDetail, WorksInPlaceWithoutADestination) {
  const TestImage image = test::randomImage(31, 20, 5, ZQ_COLOR_FMT_NV21);
  const TestImage expected(31, 20, ZQ_COLOR_FMT_NV21);
  // Has to run first, because the in-place call overwrites its own input.
  ASSERT_EQ(enhanceLumaDetail(kHeap, image.get(), &kDefaults, expected.get()), Status::kOk);
  ASSERT_EQ(enhanceLumaDetail(kHeap, image.get(), &kDefaults, nullptr), Status::kOk);
  EXPECT_TRUE(test::imagesMatch(*image, *expected));
}

// The two entries differ on a null destination: the box-statistics one refuses it, while the other
// would work in place.
TEST(LumaDetail, FailuresWriteNothing) {
  const TestImage source = test::randomImage(20, 20, 6, ZQ_COLOR_FMT_NV21);
  const TestImage untouched(20, 20, ZQ_COLOR_FMT_NV21), narrow(5, 20, ZQ_COLOR_FMT_NV21);
  EXPECT_EQ(enhanceLumaDetail(kHeap, narrow.get(), &kDefaults, nullptr), Status::kBadArgument);
  EXPECT_EQ(enhanceLumaDetailBoxStats(kHeap, source.get(), &kDefaults, nullptr), Status::kBadArgument);
  for (const auto entry : {&enhanceLumaDetail, &enhanceLumaDetailBoxStats}) {
    EXPECT_EQ(entry(kHeap, source.get(), &kDefaults, narrow.get()), Status::kBadArgument);
    const int faults = test::failEachAllocation([&](const test::AllocationFault& fault) {
      const TestImage out = untouched.clone();
      const Status status = entry(kHeap, source.get(), &kDefaults, out.get());
      EXPECT_EQ(status, fault.struck() ? Status::kOutOfMemory : Status::kOk);
      // The output must differ from its initial content exactly when no allocation failed, so a
      // partly written result is caught as well.
      EXPECT_EQ(static_cast<bool>(test::imagesMatch(*out, *untouched)), fault.struck());
    });
    // Guards against a loop that never reached an allocation and so proved nothing.
    EXPECT_GT(faults, 4);
  }
}

}  // namespace
}  // namespace zelvorin::enhance

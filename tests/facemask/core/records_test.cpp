/*
 * Checks the matrices, mask buffers, face lists and colour histograms that the engine works with.
 * Small inputs go through the library calls, and the results are compared with literal numbers or
 * with a slow pixel-by-pixel reference. Results that own memory sit in owners bound to kHeap, so a
 * test can return early and still free them. The two tests of copying run inside
 * failEachAllocation and expect kOutOfMemory whenever a fault was struck.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "facemask/core/face_list.h"
#include "facemask/core/histogram.h"
#include "tests/facemask/core/test_image.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::facemask {
namespace {

constexpr MaskStatus kOk = MaskStatus::kOk;

TEST(MaskMatrix, RoundsRowsUpAndRefusesImpossibleSizes) {
  // Creation gives null for a size it refuses, shown here as -1. Rows are padded to a multiple of
  // 4 bytes: 9 one-bit pixels need 2 bytes and take 4. The last two sizes would need 2^32 and 2^40
  // bytes, too many for an int.
  const auto rowBytes = [](int64_t width, int64_t height, int bits) {
    const OwnedMatrix matrix(kHeap, createMaskMatrix(kHeap, width, height, bits, 1));
    return matrix ? matrix->rowBytes : -1;
  };
  EXPECT_EQ(rowBytes(5, 2, 8), 8);
  EXPECT_EQ(rowBytes(3, 2, 32), 12);
  EXPECT_EQ(rowBytes(9, 2, 1), 4);
  EXPECT_EQ(rowBytes(-4, -2, 8), -1);
  EXPECT_EQ(rowBytes(1 << 30, 1, 32), -1);
  EXPECT_EQ(rowBytes(1 << 20, 1 << 20, 8), -1);
}

TEST(MaskMatrix, CopiesSurviveOtherPitchesThemselvesAndMissingMemory) {
  const test::TestImage pixels = test::randomImage(5, 3, 1, ZQ_COLOR_FMT_GRAY, 9);
  const MaskMatrix view = maskMatrixOver(pixels->luma());
  test::failEachAllocation([&](const test::AllocationFault& fault) {
    OwnedMatrix clone(kHeap), copy(kHeap), ints(kHeap);
    OwnedMaskBuffer buffer(kHeap), bufferCopy(kHeap);
    // The steps run in a lambda called at once, so that RETURN_IF_FAILED leaves only the lambda
    // and the status can still be compared with the fault.
    const MaskStatus status = [&] {
      RETURN_IF_FAILED(clone.clone(view));
      RETURN_IF_FAILED(copy.create(1, 1));
      RETURN_IF_FAILED(copyMaskMatrixInto(kHeap, copy.get(), clone.get()));
      // The pixels go on from here through ints and buffer to bufferCopy, so the one comparison at
      // the end covers both self-copies and the way from bytes to ints and back.
      RETURN_IF_FAILED(copyMaskMatrixInto(kHeap, copy.get(), copy.get()));
      RETURN_IF_FAILED(ints.create(5, 3, 32));
      RETURN_IF_FAILED(allocMaskBuffer(kHeap, buffer.get(), 5, 3));
      matrixChannelToInt(*copy, *ints);
      matrixIntToByte(*ints, maskMatrixView(buffer.get()));
      RETURN_IF_FAILED(copyMaskBuffer(kHeap, buffer.get(), buffer.get()));
      return copyMaskBuffer(kHeap, buffer.get(), bufferCopy.get());
    }();
    ASSERT_EQ(status, fault.struck() ? MaskStatus::kOutOfMemory : kOk);
    if (failed(status)) return;
    EXPECT_EQ(copy->rows[2], copy->data + 16);
    EXPECT_TRUE(test::planesMatch(bufferCopy->plane(), pixels->luma()));
  });
}

TEST(MaskMatrix, SubtractionClearsOnlyWhereBothAreSet) {
  // Set means exactly 255: the 254 in b leaves the 255 in a alone, and the 200 in a stays although
  // b has 255 there.
  uint8_t a[] = {255, 255, 200, 0}, b[] = {255, 254, 255, 255}, expected[] = {0, 255, 200, 0};
  const MaskMatrix first = maskMatrixOver({a, 2, 2}), second = maskMatrixOver({b, 2, 2});
  const OwnedMatrix difference(kHeap, subtractMaskMatrix(kHeap, &first, &second));
  EXPECT_TRUE(test::planesMatch(difference->plane(), Plane<uint8_t>(expected, 2, 2)));
}

TEST(MaskMatrix, ExchangesPixelsOnlyWithAnImageOfItsLayout) {
  TestMaskImage image(MaskFormat::kBgr, 5, 2, 1), back(MaskFormat::kBgr, 5, 2);
  OwnedMatrix colours(kHeap, createMaskMatrix(kHeap, 5, 2, 8, 3));
  ASSERT_EQ(imageToMatrix(image.get(), colours.get()), kOk);
  ASSERT_EQ(matrixToImage(colours.get(), back.get()), kOk);
  EXPECT_TRUE(test::planesMatch(back->bytes(0), image->bytes(0)));
  EXPECT_EQ(imageToMatrix(image.get(), filledMatrix(5, 2).get()), MaskStatus::kBadValue);
}

TEST(FaceList, TakesTheRollFromTheEyes) {
  // Angles count anticlockwise with y growing downwards, so a second eye above the first gives 90.
  // The fraction is dropped from the acute angle before the quadrant is applied: 26.57 becomes 26,
  // which leads to 26, 154, 206 and 334. A slope of 1 in 1000 therefore gives 360 - 0 = 360, not
  // 0.
  const struct {
    Point first, second;
    int64_t roll;
  } cases[] = {{{10, 20}, {30, 20}, 0},  {{30, 20}, {10, 20}, 180},   {{10, 20}, {10, 5}, 90}, {{10, 5}, {10, 20}, 270},
               {{10, 5}, {10, 5}, 270},  {{10, 20}, {1010, 21}, 360}, {{0, 50}, {100, 0}, 26}, {{100, 50}, {0, 0}, 154},
               {{100, 0}, {0, 50}, 206}, {{0, 0}, {100, 50}, 334}};
  const struct {
    int count, first[2], second[2];
  } sets[] = {{4, {0, 0}, {1, 1}}, {16, {0, 3}, {4, 7}}, {95, {39, 45}, {51, 57}}};
  for (const auto& eyes : cases) {
    for (const auto& set : sets) {
      std::vector<Point> points(set.count);
      for (const int index : set.first) points[index] = eyes.first;
      for (const int index : set.second) points[index] = eyes.second;
      ImageRect rect;
      int64_t roll = 7;
      LandmarkList landmarks = {points.data(), set.count};
      MaskFaceList list = {&rect, &roll, &landmarks, 1};
      ASSERT_EQ(normaliseFaceList(&list, 2000, 100), kOk);
      EXPECT_EQ(roll, eyes.roll) << set.count;
    }
  }
}

TEST(FaceList, NormalisingClampsEverythingAndNeedsNoRolls) {
  ImageRect rects[] = {{-5, INT32_MIN, 500, INT32_MAX}, {1, 2, 3, 4}};
  int64_t rolls[] = {0, -450};
  Point points[5] = {{-3, 900}};
  LandmarkList landmarks[] = {{points, 5}, {}};
  MaskFaceList list = {rects, nullptr, landmarks, 2};
  ASSERT_EQ(normaliseFaceList(&list, 100, 50), kOk);
  EXPECT_EQ(rects[0], (ImageRect{0, 0, 99, 49}));
  EXPECT_EQ(points[0], (Point{0, 49}));
  // With rolls present, the five-point list replaces the given 0 by 270, while the face without
  // landmarks keeps its own roll, brought into range: -450 + 720 = 270.
  list.rolls = rolls;
  ASSERT_EQ(normaliseFaceList(&list, 100, 50), kOk);
  EXPECT_EQ(rolls[0], 270);
  EXPECT_EQ(rolls[1], 270);

  // The offset comes off first, then the division, then the clamp: left is (20 - 5) / 2 = 7,
  // bottom is (47 - 2) / 2 = 22, and right, at 447, stops at 100 and not at 99.
  const ImageRect wide = {20, -8, 900, 47};
  ImageRect scaled;
  ASSERT_EQ(scaleRectInto(&wide, &scaled, 100, 50, 5, 2, 2), kOk);
  EXPECT_EQ(scaled, (ImageRect{7, 0, 100, 22}));
}

TEST(FaceList, ScaledCopyIsDeepAndFreesWhatItGotAfterAFailure) {
  ImageRect rects[] = {{30, 30, 300, 301}, {}};
  Point points[] = {{90, 91}};
  LandmarkList landmarks[] = {{nullptr, 4}, {points, 1}};
  MaskFaceList list = {rects, nullptr, landmarks, 2};
  test::failEachAllocation([&](const test::AllocationFault& fault) {
    OwnedFaceList copy(kHeap);
    const MaskStatus status = copyFaceListScaled(kHeap, &list, copy.get(), 3, 2);
    ASSERT_EQ(status, fault.struck() ? MaskStatus::kOutOfMemory : kOk);
    if (failed(status)) return;
    // Scaling by 3 truncates just under the whole quotient: 30 gives 9 and 300 gives 99, where an
    // integer division would give 10 and 100.
    EXPECT_EQ(copy->rects[0], (ImageRect{9, 15, 99, 150}));
    EXPECT_EQ(copy->rolls[1], 0);
    EXPECT_EQ(copy->landmarks[0].count, 0);
    EXPECT_EQ(copy->landmarks[1].points[0], (Point{29, 45}));
  });
  MaskFaceList copy, none, bare = {.count = 1};
  EXPECT_EQ(copyFaceList(kHeap, &none, &copy), MaskStatus::kNoFaces);
  EXPECT_EQ(copyFaceList(kHeap, &bare, &copy), MaskStatus::kNoRectangles);
}

TEST(ColorHistogram, SplatSharesTheWeightByNearness) {
  const auto splat = [](Colour colour, BinCounts counts) {
    std::vector<int64_t> bins(counts[0] * counts[1] * counts[2]);
    const int64_t highest = splatColor(packColour(colour), bins.data(), 1024, counts);
    EXPECT_EQ(highest, *std::max_element(bins.begin(), bins.end()));
    return bins;
  };
  const auto total = [](const std::vector<int64_t>& bins) { return std::accumulate(bins.begin(), bins.end(), 0); };
  // With 32 bins each is 8 wide, so 12, 20 and 28 are the centres of bins 1, 2 and 3, and one bin
  // takes the whole weight.
  EXPECT_EQ(splat({12, 20, 28}, {32, 32, 32})[(1 * 32 + 2) * 32 + 3], 1024);

  // A quarter of the way to the next luma bin, and half way to the next bin of the last channel.
  const std::vector<int64_t> between = splat({48, 24, 48}, {4, 16, 16});
  EXPECT_EQ(between[16 + 2], 384);
  EXPECT_EQ(between[256 + 16 + 3], 128);
  EXPECT_EQ(total(between), 1024);
  // Weight that falls beyond the first or last bin is lost: 0 lies half a bin below the first
  // centre, and 252 a quarter of a bin past the last one.
  EXPECT_EQ(total(splat({0, 24, 252}, {16, 16, 16})), 1024 / 2 * 3 / 4);
  EXPECT_EQ(total(splat({100, 100, 100}, {3, 32, 32})), 0);
}

TEST(ColorHistogram, FillsEqualSplattingOrCountingPixelByPixel) {
  enum Kind { kLabel, kWeight, kCount };
  constexpr BinCounts kCounts = {4, 8, 16};
  const OwnedMatrix mask = filledMatrix(11, 9);
  for (int i = 0; i < 99; ++i) mask->row(i / 11)[i % 11] = std::array{255, 0, 90, 255}[i % 4];

  for (const bool bgr : {false, true}) {
    const TestMaskImage image(bgr ? MaskFormat::kBgr : MaskFormat::kPacked422, 11, 9, 1);
    for (const Kind kind : {kLabel, kWeight, kCount}) {
      // Bins and levels start at 7, so a fill that adds to them without clearing them first fails.
      std::vector<int64_t> bins[2] = {std::vector<int64_t>(512, 7), std::vector<int64_t>(512, 7)};
      ColorHistogram filled[2] = {{kCounts, 7, bins[0].data()}, {kCounts, 7, bins[1].data()}};
      const auto byLabel = kind == kCount ? countHistogramsByLabel
                           : bgr          ? fillHistogramsByLabelBgr
                                          : fillHistogramsByLabel;
      const auto byWeight = bgr ? fillHistogramsByWeightBgr : fillHistogramsByWeight;
      ASSERT_EQ(kind == kWeight ? byWeight(image.get(), mask.get(), &filled[0], &filled[1])
                                : byLabel(image.get(), mask.get(), 255, 0, &filled[0], &filled[1]),
                kOk);

      for (int side = 0; side < 2; ++side) {
        std::vector<int64_t> expected(512);
        int64_t level = 0;
        for (int i = 0; i < 99; ++i) {
          const int x = i % 11, y = i / 11;
          const int share = side == 0 ? mask->row(y)[x] : 255 - mask->row(y)[x];
          // The odd last column has no whole 4:2:2 pair and is left out. The label modes also skip
          // the 90s, which belong to neither side.
          if ((!bgr && x == 10) || (kind != kWeight && share != 255)) continue;
          const Colour colour = bgr ? colourAt24(image->row(y), x) : colourAt422(image->row(y), x);
          if (kind == kCount) {
            ++expected[colour.c0 / 64 * 128 + colour.c1 / 32 * 16 + colour.c2 / 16];
            // Counting sets the level to the number of pixels, while the other fills set it to the
            // highest bin.
            ++level;
          } else {
            // A fill by label gives a BGR pixel the weight 800, but a 4:2:2 pixel 255.
            const int weight = kind == kLabel && bgr ? 800 : share;
            level = std::max(level, splatColor(packColour(colour), expected.data(), weight, kCounts));
          }
        }
        EXPECT_EQ(bins[side], expected) << bgr << kind << side;
        EXPECT_EQ(filled[side].level, level) << bgr << kind << side;
      }
      const auto otherFormat = bgr ? fillHistogramsByWeight : fillHistogramsByWeightBgr;
      EXPECT_EQ(otherFormat(image.get(), mask.get(), &filled[0], &filled[1]), MaskStatus::kBadValue);
    }
  }
}

}  // namespace
}  // namespace zelvorin::facemask

/*
 * Compares the blob filters, descriptors and matching with slow, direct versions and with images
 * whose answer is known. Most filter tests build an integral image, run the fast code on it and
 * sum the same pixels one by one. Drawn blobs then check the position and sign that the detectors
 * report, and a shifted texture checks the whole path from two images to matches.
 */
#include "calib/rectify/features.h"

#include <gtest/gtest.h>

#include "calib/rectify/hessian_pyramid.h"
#include "runtime/numeric.h"
#include "tests/support/images.h"

namespace zelvorin::calib {
namespace {

using test::TestImage;

// Uses EXPECT because a fatal ASSERT needs a function that returns void. The view of a temporary
// result lasts only to the end of the full expression, so a longer use has to keep the buffer.
PlaneBuffer<uint32_t> sumsOf(const TestImage& image) {
  PlaneBuffer<uint32_t> sums;
  EXPECT_EQ(integralImageFromBuffer(kHeap, image->plane[0], image->width, image->height, &sums), Status::kOk);
  return sums;
}

// Weighs each pixel of a square of 2 * radius + 1 a side. Nothing is clipped, so the square must
// lie inside the image.
template <typename Weight>
int64_t filtered(const TestImage& image, int x, int y, int radius, Weight weight) {
  int64_t sum = 0;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) sum += weight(dx, dy) * image->luma().at(x + dx, y + dy);
  }
  return sum;
}

void drawBlob(TestImage& image, int centreX, int centreY, double sigma, double contrast) {
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const double distance = std::hypot(x - centreX, y - centreY) / sigma;
      // Adds to what is there without clamping, so background and contrast together must fit a
      // pixel: 128 with a contrast of 100 either way stays within 28 to 228.
      image->luma().at(x, y) += roundTo(contrast * std::exp(-distance * distance / 2));
    }
  }
}

TEST(BoxHessian, MatchesTheFiltersAndSaturates) {
  TestImage image = test::randomImage(40, 40, 1);
  // Three lobes, each 11 along and 21 across, weighted 1, -2 and 1, so a flat area sums to zero.
  const auto lobes = [](int along, int across) { return std::abs(across) > 10 ? 0 : std::abs(along) <= 5 ? -2 : 1; };
  const auto quadrants = [](int dx, int dy) { return dx * dy == 0 ? 0 : dx * dy < 0 ? 1 : -1; };
  // At these centres a radius of 16 reaches from pixel 1 to pixel 39, the last one of the image.
  for (int i = 17; i < 24; ++i) {
    const int64_t dxx = filtered(image, i, 40 - i, 16, lobes);
    const int64_t dyy = filtered(image, i, 40 - i, 16, [&](int dx, int dy) { return lobes(dy, dx); });
    const int64_t mixed = filtered(image, i, 40 - i, 11, quadrants) * 3686 >> 12;
    const BlobCandidate blob = boxHessian(sumsOf(image).view(), i, 40 - i, 11, 16);
    EXPECT_EQ(blob.response, dxx * dyy - mixed * mixed);
    EXPECT_EQ(blob.sign, dxx + dyy >= 0);
  }
  // The bright square covers 15 to 25 both ways and fills just the middle lobe around (20, 20).
  // Each second derivative is -2 * 121 * 255 = -61710, whose square of about 3.8 billion exceeds
  // INT32_MAX.
  fillPlane(image.fill(0)->luma().crop({15, 15, 26, 26}), 255);
  EXPECT_EQ(boxHessian(sumsOf(image).view(), 20, 20, 11, 16).response, INT32_MAX);
}

TEST(RectFeatures, CapEndsForAnyThresholdAndKeepsTheOrder) {
  std::vector<BlobCandidate> candidates{{0, 0, 0, 900}, {1, 0, 0, 400}, {2, 0, 0, 401}, {3, 0, 0, 150}};
  // The cut has to fall between 400 and 401, and the survivors keep their order.
  ASSERT_EQ(capFeatureCount(candidates, 100, 2), 2);
  EXPECT_EQ(candidates[1].x, 2);
  // No threshold can part five equal responses, so going from five to at most four leaves none.
  candidates.assign(5, {0, 0, 0, INT32_MAX});
  EXPECT_EQ(capFeatureCount(candidates, 0, 4), 0);
}

TEST(RectFeatures, DescriptorMatchesBruteForce) {
  const TestImage image = test::randomImage(80, 80, 2);
  // The first position rounds to (45, 50). The samples of the second would start at column 40 - 36
  // - 4 = 0, and it gets an empty descriptor.
  RectFeature features[] = {{44.6f, 50.4f, 4}, {40, 50, 4}};
  describeFeatures(sumsOf(image).view(), features, nullptr);
  EXPECT_EQ(features[1].descriptor, RectDescriptor{});

  constexpr int kQuarter[3][3] = {{104, 96, 75}, {96, 88, 69}, {75, 69, 54}};
  RectDescriptor expected{};
  for (int col = 0; col < 15; ++col) {
    for (int row = 0; row < 15; ++row) {
      const int x = 45 + (col - 9) * 4, y = 50 + (row - 9) * 4;
      const int weight = kQuarter[std::abs(col % 5 - 2)][std::abs(row % 5 - 2)];
      // Leaving out offset 4 turns the 9 by 9 window into an even 8 by 8 one, with -1 for offsets
      // -4 to -1 and 1 for 0 to 3.
      const auto haar = [](int along, int across) { return along == 4 || across == 4 ? 0 : along < 0 ? -1 : 1; };
      const int dx = weight * filtered(image, x, y, 4, haar);
      const int dy = weight * filtered(image, x, y, 4, [&](int a, int b) { return haar(b, a); });
      // Nine cells of 5 by 5 samples hold four words each, ordered by column first.
      int32_t* words = &expected[12 * (col / 5) + 4 * (row / 5)];
      for (const int value : {dx, dy, std::abs(dx), std::abs(dy)}) *words++ += value;
    }
  }
  // Shifting once after summing matters, as shifting each sample would lose more to rounding.
  for (int32_t& word : expected) word >>= 12;
  EXPECT_EQ(features[0].descriptor, expected);
}

TEST(RectFeatures, FindsBlobsAwayFromTheEdges) {
  TestImage image(260, 260);
  image.fill(128);
  drawBlob(image, 90, 71, 6, -60);
  drawBlob(image, 171, 190, 6, 60);
  // Only 30 pixels from the left edge, so this blob must not be reported.
  drawBlob(image, 30, 150, 6, 60);
  Buffer<RectFeature> features;
  ASSERT_EQ(detectFeatures(image->luma(), 20'000'000, features, nullptr), Status::kOk);
  ASSERT_EQ(features.count(), 2);
  EXPECT_EQ(std::tie(features[0].x, features[0].y, features[0].sign), std::tuple(90, 71, 1));
  EXPECT_EQ(std::tie(features[1].x, features[1].y, features[1].sign), std::tuple(171, 190, 0));

  // The crop ends 19 rows below the first blob, which is too close even at a threshold of 0.
  ASSERT_EQ(detectFeatures(image->luma().crop({0, 0, 260, 90}), 0, features, nullptr), Status::kOk);
  EXPECT_TRUE(features.empty());
  // Noise has more maxima than a band has room for.
  ASSERT_EQ(detectFeatures(test::randomImage(1500, 1100, 1)->luma(), 0, features, nullptr), Status::kOk);
  EXPECT_GT(features.count(), 0);
  EXPECT_LE(features.count(), kMaxRectFeatures);
}

TEST(RectFeatures, MatchOnlyNearbyUnrivalledFeaturesOfOneSign) {
  const auto feature = [](float x, int sign, int word) { return RectFeature{x, 0, 4, 0, sign, 0, {word}}; };
  // Against a word of 10 at x = 0, the first is equal but too far away, the second has the other
  // sign, and the last two tie at a difference of 3, where the earlier one wins.
  const std::vector<RectFeature> second{feature(192, 0, 10), feature(5, 1, 10), feature(191, 0, 13), feature(7, 0, 7)};
  const auto partnersOf = [&](std::vector<RectFeature> first) {
    Buffer<RectMatch> matches;
    EXPECT_EQ(matchFeatures(kHeap, first, second, nullptr, matches), Status::kOk);
    std::vector<float> partners;
    for (const RectMatch& match : matches) partners.push_back(match.x2);
    return partners;
  };
  EXPECT_EQ(partnersOf({feature(0, 0, 10)}), std::vector<float>{191});
  // Features at 900 are too far away to match but still act as rivals for the partner's word 13. A
  // 17 differs by 4 and loses to the 3, and the equal 13 has the other sign; the 16 below ties at
  // 3 and voids the match.
  EXPECT_EQ(partnersOf({feature(0, 0, 10), feature(900, 0, 17), feature(900, 1, 13)}), std::vector<float>{191});
  EXPECT_EQ(partnersOf({feature(0, 0, 10), feature(900, 0, 16)}), std::vector<float>{});
}

TEST(RectFeatures, MatchesRecoverAShift) {
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 4));
  TestImage first(320, 260), second(320, 260);
  test::WaveTexture().render(first->luma());
  test::WaveTexture().render(second->luma(), 14, -5);
  Buffer<RectMatch> matches;
  ASSERT_EQ(matchImagePair(kHeap, first->luma(), second->luma(), pool.get(), matches), Status::kOk);
  const auto right = std::count_if(matches.begin(), matches.end(), [](const RectMatch& m) {
    return std::abs(m.x2 - m.x1 - 14) <= 1 && std::abs(m.y2 - m.y1 + 5) <= 1;
  });
  EXPECT_GE(right, 20);
  EXPECT_GE(right, matches.count() * 3 / 4);
}

TEST(HessianPyramid, BothDetectorsFindBlobsAndStopWhenFull) {
  TestImage image(200, 160);
  image.fill(128);
  drawBlob(image, 60, 50, 3, -100);
  drawBlob(image, 130, 100, 3, 100);
  // The pyramid keeps a view of these sums, so they are held in a named buffer.
  const PlaneBuffer<uint32_t> sums = sumsOf(image);
  HessianPyramid pyramid{sums.view(), 5, 2, 2'000'000};
  std::vector<RectFeature> features(8);

  ASSERT_EQ(buildResponsePyramid(kHeap, pyramid, features), 2);
  EXPECT_EQ(pyramid.layerCount, 11);
  EXPECT_EQ(pyramid.layers[10].responses.width(), 200 / 32);
  EXPECT_EQ(std::tie(features[0].x, features[0].y, features[0].sign), std::tuple(60, 50, 1));
  EXPECT_NEAR(features[1].scale, 2, 0.001);
  // Room for two yields only one feature, so the count stays below the room given.
  EXPECT_EQ(buildResponsePyramid(kHeap, pyramid, std::span(features).first(2)), 1);

  // The samples fall one pixel right of and below the first blob's centre.
  pyramid.initialStep = 3;
  image.fill(128);
  drawBlob(image, 59, 50, 3, -100);
  const PlaneBuffer<uint32_t> between = sumsOf(image);
  pyramid.sums = between.view();
  ASSERT_EQ(detectSingleLayer(kHeap, pyramid, features), 1);
  EXPECT_EQ(std::tie(features[0].x, features[0].y), std::tuple(59, 50));
  // The response must be that of the refined centre, not of the sample at (60, 51) where the
  // search met the blob.
  EXPECT_EQ(features[0].response, boxHessian(pyramid.sums, 59, 50, 5, 7).response);
}

}  // namespace
}  // namespace zelvorin::calib
